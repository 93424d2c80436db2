// html/format_options.h: everything that changes how a document is formatted; the key
// of the formatted-document cache. A plain record, copied by value.
#pragma once

// {red, green, blue, 0}
struct format_color {
    unsigned char red;
    unsigned char green;
    unsigned char blue;
    unsigned char unused;
};

struct format_options {
    int width;              // character cells in text mode, pixels in graphics mode
    int height;
    int x;
    int y;
    int scrolling;          // 0 never, 1 always, 2 automatic (graphics mode)
    int colour_mode;        // the terminal's colour ability; 3 for a graphics terminal
    int output_codepage;    // the terminal's codepage index
    int assumed_codepage;   // for documents that name none
    int hard_assume;        // 1: always use assumed_codepage
    int braille;
    int tables;
    int frames;
    int images;
    int image_names;
    int margin;             // in character columns
    int script_sources;
    int plain;              // bit 0: plain text (no tags, no entities)
    int numbered_links;
    int table_order;
    int auto_refresh;
    format_color text_color;
    format_color background_color;
    format_color link_color;
    format_color visited_link_color;
    char *frame_name;       // owned by the record, or NULL
    int font_size;
    int display_images;
    int image_scale;        // percent
    int bare_image_autoscale;
    double aspect;
    int aspect_on;
    int document_codepage;  // written by the formatter; not compared
};

// Between formattings the formatter's current options point at this zero-filled record,
// so that code asking for them outside a formatting reads defaults, never freed memory.
extern format_options idle_format_options;
extern const format_options *current_format_options;
// Empties the idle record and points the current options at it (the early start-up).
void clear_idle_format_options();
