// graphics/img.cpp: image objects and the image pipeline: the table of image types.
#include "graphics/img.h"

#include <strings.h>

int image_tiff_support;

namespace {

enum image_decoder { IMAGE_PNG = 0, IMAGE_JPEG = 2, IMAGE_GIF = 6, IMAGE_XBM = 7, IMAGE_TIFF = 8 };

struct image_type_row {
    const char *content_type;
    int decoder;
};

// content type, decoder
constexpr image_type_row image_types[] = {
    {"image/png",       IMAGE_PNG},
    {"image/x-png",     IMAGE_PNG},
    {"image/jpeg",      IMAGE_JPEG},
    {"image/jpg",       IMAGE_JPEG},
    {"image/jpe",       IMAGE_JPEG},
    {"image/pjpe",      IMAGE_JPEG},
    {"image/pjpeg",     IMAGE_JPEG},
    {"image/pjpg",      IMAGE_JPEG},
    {"image/gif",       IMAGE_GIF},
    {"image/x-xbitmap", IMAGE_XBM},
    {"image/tiff",      IMAGE_TIFF},
    {"image/tif",       IMAGE_TIFF},
};

}  // namespace

int is_image_type_known(const char *content_type)
{
    if (!content_type) return 0;
    for (const image_type_row &row : image_types)
        if (!strcasecmp(row.content_type, content_type)) return row.decoder != IMAGE_TIFF || image_tiff_support;
    return 0;
}
