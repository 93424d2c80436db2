// browse/layout_objects.h: the operations of the graphics layout objects that the
// formatter builds (areas, lines, rules, text runs, anchors): destroying them and
// walking their children. Drawing and mouse handling belong to the graphics view and
// do nothing here yet.
#pragma once

#include "html/gr_format.h"

struct graphics_device;

int area_mouse(frame_view *view, gr_object *object, int x, int y, int buttons);
void area_draw(frame_view *view, gr_object *object, int x, int y);
// Releases the background, destroys the floats and the lines, then frees the area.
void area_destroy(gr_object *object);
// Calls function for every float and line.
void area_get_list(gr_object *object, gr_child_fn function);

int line_mouse(frame_view *view, gr_object *object, int x, int y, int buttons);
void line_draw(frame_view *view, gr_object *object, int x, int y);
// Destroys every child, then frees the line.
void line_destroy(gr_object *object);
// Releases the rule's own background, then as line_destroy.
void rule_line_destroy(gr_object *object);
void line_get_list(gr_object *object, gr_child_fn function);

int text_mouse(frame_view *view, gr_object *object, int x, int y, int buttons);
void text_draw(frame_view *view, gr_object *object, int x, int y);
// Frees the image map, releases the style and frees the object.
void text_destroy(gr_object *object);

int tag_mouse(frame_view *view, gr_object *object, int x, int y, int buttons);
void tag_draw(frame_view *view, gr_object *object, int x, int y);
void tag_destroy(gr_object *object);

// 1 when (x, y), relative to the child's parent, lies in the child's box; the child then
// gets the point relative to itself.
int child_mouse(frame_view *view, gr_object *child, int x, int y, int buttons);
// Fills the rectangle with the background, in pieces no longer than 4096 pixels a side;
// pieces outside the device's clip are skipped.
void draw_background(graphics_device *dev, const gr_background *background, int x, int y, int width, int height);

// Frees a background record (and its image, which the image code owns).
void release_background(gr_background *background);
