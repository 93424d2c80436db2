// graphics/img.h: image objects and the image pipeline: the IMG layout object, the
// cache entry that holds one decoded image, the table of image types and their
// decoders, feeding downloaded data to a decoder, and turning decoded rows into the
// bitmap that is drawn.
#pragma once

#include <cstdint>

#include "core/list.h"
#include "graphics/drivers.h"
#include "html/gr_format.h"

struct additional_object;
struct frame_view;
struct gr_format_part;
struct image_description;

// ---- The cache entry: what decoders work on -------------------------------------------

// Bits of image_cache_entry::state.
enum image_state_bit {
    IMAGE_FINISHED   = 1,   // decoding is over (or never started: unknown type)
    IMAGE_SIZE_GIVEN = 2,   // both sizes were requested in advance
    IMAGE_BUFFERS    = 4,   // the decoded size is known and the buffers exist
    IMAGE_DECODING   = 8,   // a decoder was started
};

// Image type codes; the type table maps content types to them.
enum image_type_code : unsigned char {
    IMAGE_PNG  = 0,
    IMAGE_JPEG = 2,
    IMAGE_GIF  = 6,
    IMAGE_XBM  = 7,
    IMAGE_TIFF = 8,
    IMAGE_UNKNOWN = 255,    // no decoder: the image ends at once
};

// One image at one display size on one background, shared by the image objects that
// show it. The first seven words after the use count are the cache key.
struct image_cache_entry {
    list_link link;                 // the image cache list, newest first
    int use_count;                  // image objects holding the entry
    int background;                 // 0xRRGGBB of the place the image sits in
    char *url;                      // owned
    int requested_width;            // pixels, -1 unknown
    int requested_height;
    int fixed_size;                 // 1: fit into the requested box
    int scale;                      // the document's image scale in percent
    int aspect;                     // aspect_factor when made
    int display_width;              // the bitmap's size
    int display_height;
    int decoded_width;              // set by the decoder
    int decoded_height;
    unsigned char type;             // image_type_code
    unsigned char *buffer;          // decoded_width x decoded_height pixels of components bytes
    unsigned char components;       // 3 RGB, 4 RGBA, 6 and 8 the same with 16-bit samples
    float red_gamma;                // the exponent that encoded the file's samples
    float green_gamma;
    float blue_gamma;
    int display_generation;         // display_generation when the bitmap was made
    bitmap bmp;                     // bmp.user is non-NULL once the bitmap exists
    std::uint64_t bytes_fed;        // data bytes given to the decoder
    std::uint64_t seen_length;      // the data's length and change count at the last reset
    int seen_change;
    void *decoder;                  // the decoder's state (alloc_block), NULL when none
    int bitmap_out_of_date;         // set by a decoder when new rows arrived
    unsigned char state;            // image_state_bit
    unsigned char streaming;        // rows go straight into the bitmap, no decode buffer
    unsigned char ended;            // the decoder was ended because the data ended
    int *errors;                    // the streaming dither's error buffer, or NULL
    unsigned short *gamma_tables;   // three tables of 256 or 65536 entries, or NULL
    std::int64_t bitmap_reserve;    // memory kept for the bitmap until it is made
};

// A decoder: one row of the type table. start makes entry->decoder (an alloc_block
// record; the pipeline frees the record itself after destroy); feed takes the next
// bytes, at most 8192 at a time; finish is called once when the data ended (NULL when
// the decoder needs no such call); destroy frees what the state holds besides itself
// (NULL when nothing). After image_end a decoder returns at once and never touches its
// state again: image_end destroys it.
struct image_decoder {
    void (*start)(image_cache_entry *entry);
    void (*feed)(image_cache_entry *entry, const unsigned char *bytes, int length);
    void (*finish)(image_cache_entry *entry);
    void (*destroy)(image_cache_entry *entry);
};

// The entry being created, refreshed or drawn, and its object; decoders read them.
struct gr_image_object;
extern gr_image_object *current_image_object;
extern image_cache_entry *current_image_entry;
// Set by a decoder that reached the end of its image.
extern int decoder_ended;

// Called by a decoder once it has stored decoded width and height, components, the
// three image gammas and the streaming flag: computes the display size and makes the
// buffers (the decode buffer pre-filled with the background in the image's encoding,
// zero with alpha). 0 when decoding goes on; 1 when the size is unusable, and the
// decoder then ends the image.
int image_size_known(image_cache_entry *entry);
// Called by a decoder at the end of its image, also after an error, and by the pipeline:
// makes the final bitmap, frees the buffers and the decoder. Harmless on an entry that
// has already ended.
void image_end(image_cache_entry *entry);
// Converts count decoded rows (decoded_width pixels of components bytes) into the
// bitmap from row first, 16 at a time: dithered with errors when given, else rounded.
// With lock the bitmap is committed and each strip is written between lock and unlock
// of its rows; without it the bitmap is new and is committed at the end.
void rows_to_bitmap(image_cache_entry *entry, const unsigned char *rows, int count, int first, int *errors,
                    int lock);
// Converts count decoded rows into 48-bit linear light (6 bytes a pixel) with the image
// and user gammas; alpha blends over the entry's background.
void convert_rows(unsigned short *out, const image_cache_entry *entry, const unsigned char *rows, int count);
// The entry's background in the image's own encoding: components bytes (3 or 6; the
// alpha formats give 0 for every byte), for a decoder that shows transparent pixels.
void image_background_bytes(const image_cache_entry *entry, unsigned char *out);
// (Re)makes the bitmap from the decode buffer when it is out of date.
void finish_bitmap(image_cache_entry *entry);
// Frees the entry's decoder state by its type, if any.
void destroy_decoder(image_cache_entry *entry);
// Frees everything the entry holds (decoder, buffers, bitmap, URL) and the entry; the
// image cache calls it for entries it drops.
void free_image_cache_entry(image_cache_entry *entry);
// Bytes that decode buffers, bitmaps and scaling copies of all images take now; they
// stay within IMAGE_MEMORY_LIMIT.
extern std::int64_t image_memory_bytes;
constexpr std::int64_t IMAGE_MEMORY_LIMIT = 256LL << 20;

// ---- Types ----------------------------------------------------------------------------

// 1 when the program decodes TIFF images (set by register_tiff_decoder).
extern int image_tiff_support;
// Makes TIFF an image type, decoded by decoder (kept by pointer); the norfa program
// calls it at start-up.
void register_tiff_decoder(const image_decoder *decoder);

// 1 when content_type (ignoring case) is a type of an image decoder, else 0.
int is_image_type_known(const char *content_type);
// The type code of content_type, IMAGE_UNKNOWN when none.
int image_type_of(const char *content_type);

// ---- Image objects --------------------------------------------------------------------

// Raise markers in y until the line places the image: top and middle of the line.
constexpr int IMAGE_ALIGN_MIDDLE_Y = 0x7ffffffd;
constexpr int IMAGE_ALIGN_TOP_Y = 0x7ffffffe;

// The layout object of an IMG. Link index, number, map and ismap sit where a text
// object has them, so one mouse operation serves both.
struct gr_image_object {
    gr_object head;
    int link_index;                 // -1 when not inside a link
    int link_object_number;
    gr_image_map *map;              // owned, or NULL
    int ismap;
    list_link image_list;           // the document's image list; both NULL when not listed
    image_cache_entry *entry;       // NULL when the object has no size
    additional_object *request;     // the request for the image's data
    int image_id;
    char *id;                       // owned copies or NULL
    char *title;
    int vspace;
    int hspace;
    int border;
    char *src;
    char *url;
    int background;                 // 0xRRGGBB of the part the image sits in
    int fixed_size;                 // 1 when the bare-image box sized it
};

// What refresh_image knows of an object's data. The pointers are borrowed until the
// next call.
struct image_source {
    const unsigned char *data;      // the decoded bytes so far
    std::uint64_t data_length;
    std::uint64_t length;           // the stored length (which a reload changes)
    int change;                     // the data's change count
    int ended;                      // 1 when no more data will come
    const char *content_type;       // NULL: application/octet-stream
};
// Fills source for the object: 1, or 0 when there is no data yet. Reads the object's
// request; tests and fuzzers put their own pieces here.
extern int (*read_image_source)(gr_image_object *object, image_source *source);
// Asks for an image's data for the document: the request of create_image_object. A
// variable so that tests without a session can answer; NULL gives no request.
extern additional_object *(*request_image_data)(formatted_document *document, const char *url);
// Queues a redraw of the object in the frame after countdown ticks: the graphics view's
// queue_object_redraw, a variable so that tests can watch.
extern void (*queue_image_redraw)(frame_view *view, gr_object *object, int countdown);

// Makes the object of an IMG in the part: NULL when its size is unusable. Sets
// current_image_object and decodes what the cache already holds far enough to know
// the size.
gr_image_object *create_image_object(gr_format_part *part, image_description *description);
void draw_image_object(frame_view *view, gr_object *object, int x, int y);
// Frees the object; its entry stays cached with one user fewer.
void destroy_image_object(gr_object *object);
// Feeds the next data to the decoder (at most 8192 bytes): 1 when more waits. view may
// be NULL (no redraws queued).
int refresh_image(gr_image_object *object, frame_view *view);

// Size attributes at scale percent to pixels; non-positive values are returned as they
// are; results beyond int are 0x7fffffff (image_size_ok then refuses them).
int scale_image_width(int scale, int width);
int scale_image_height(int scale, int height);
// 1 when width x height pixels are within the cap of 16,777,216 and their 48-bit
// buffer cannot overflow.
int image_size_ok(int width, int height);
// The most pixels one image may have, decoded or shown.
constexpr long long IMAGE_MAX_PIXELS = 16777216;

// Scales 48-bit pixels from in_width x in_height to out_width x out_height, through
// sub-pixel rendering on an LCD when shrinking at least threefold. New, freed with
// mem_free.
unsigned short *scale_rgb48(const unsigned short *in, int in_width, int in_height, int out_width,
                            int out_height);

// Background images are not shown: draws nothing.
void draw_background_image(graphics_device *dev, const gr_background *background, int x, int y, int width,
                           int height);
// Frees the background's image.
void free_background_image(gr_background *background);
