// browse/layout_objects.h: the operations of the graphics layout objects that the
// formatter builds (areas, lines, rules, text runs, anchors): destroying them and
// walking their children, drawing them on a device and taking mouse events; the walk
// that records parents, link boxes and anchors after formatting.
#pragma once

#include "html/gr_format.h"

struct graphics_device;

// The device objects draw on: the view's session terminal's, else this one (set by
// callers that draw without a session).
extern graphics_device *gr_draw_device_of_view;
// The device the view's objects draw on (see above); NULL when there is none.
graphics_device *gr_device_of_view(frame_view *view);
// The click position (relative to the object) and its server-side-map flag while a
// click follows a link; -1, -1 and 0 otherwise. The URL code reads them.
extern int gr_click_x;
extern int gr_click_y;
extern int gr_click_ismap;
// Link actions, installed by the view's link code: following the link link_index of the
// view's document (0 nothing done, 1 done, 2 done and a form field to be focused) and its
// link menu. NULL: clicks only make the link current.
extern int (*gr_follow_link_hook)(frame_view *view, int link_index);
extern void (*gr_link_menu_hook)(frame_view *view, int link_index);

// After formatting: sets every object's parent, adds the anchors to the document and
// makes each link's box the union of its text objects' boxes.
void collect_object_link_boxes(formatted_document *document, gr_object *root);
// The text object holding the document point, else the nearest (horizontal plus
// vertical distance), else NULL.
gr_text_object *find_text_object_near(formatted_document *document, int x, int y);
// The object's place in the document: its and its parents' positions summed.
void object_position(const gr_object *object, int *x, int *y);
// Bytes of the object's text left of x; a character counts when half of it is.
int char_at_x(const gr_text_object *text, int x);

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
