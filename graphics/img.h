// graphics/img.h: image objects and the image pipeline: which content types the image
// decoders take.
#pragma once

// 1 when the program decodes TIFF images (the norfa program sets it at start-up).
extern int image_tiff_support;

// 1 when content_type (ignoring case) is a type of an image decoder, else 0.
int is_image_type_known(const char *content_type);
