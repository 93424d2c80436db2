// tests/support/libjpeg_decoding.h: a JPEG decoded by libjpeg's own plain loop from
// memory, the reference of the JPEG decoder's tests and benchmark.
#pragma once

#include <cstdio>

#include <jpeglib.h>

#include "tests/support/image_decoding.h"

// The samples of file as libjpeg writes them; *components gets their count a pixel.
inline byte_string libjpeg_decode(const byte_string &file, int *components)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    *components = cinfo.output_components;
    byte_string out(size_t(cinfo.output_width) * cinfo.output_height * cinfo.output_components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + size_t(cinfo.output_scanline) * cinfo.output_width * cinfo.output_components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}
