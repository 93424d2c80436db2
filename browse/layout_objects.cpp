// browse/layout_objects.cpp: destroying graphics layout objects and walking their
// children; drawing and mouse handling are left to the graphics view.
#include "browse/layout_objects.h"

#include <algorithm>
#include <climits>

#include "core/memory.h"
#include "graphics/dip.h"
#include "graphics/drivers.h"

namespace {

gr_area_object *as_area(gr_object *object)
{
    return reinterpret_cast<gr_area_object *>(object);
}

gr_line_object *as_line(gr_object *object)
{
    return reinterpret_cast<gr_line_object *>(object);
}

void destroy_objects(gr_object **objects, int count)
{
    for (int i = 0; i < count; i++) objects[i]->destroy(objects[i]);
}

}  // namespace

int area_mouse(frame_view *, gr_object *, int, int, int) { return 0; }
void area_draw(frame_view *, gr_object *, int, int) {}
int line_mouse(frame_view *, gr_object *, int, int, int) { return 0; }
void line_draw(frame_view *, gr_object *, int, int) {}
int text_mouse(frame_view *, gr_object *, int, int, int) { return 0; }
void text_draw(frame_view *, gr_object *, int, int) {}
int tag_mouse(frame_view *, gr_object *, int, int, int) { return 0; }
void tag_draw(frame_view *, gr_object *, int, int) {}

int child_mouse(frame_view *view, gr_object *child, int x, int y, int buttons)
{
    long long dx = (long long)x - child->x, dy = (long long)y - child->y;
    if (dx < 0 || dy < 0 || dx >= child->width || dy >= child->height) return 0;
    child->on_mouse(view, child, int(dx), int(dy), buttons);
    return 1;
}

void draw_background(graphics_device *dev, const gr_background *background, int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0) return;
    rect area = {x, int(std::min((long long)x + width, (long long)INT_MAX)), y,
                 int(std::min((long long)y + height, (long long)INT_MAX))};
    if (!rects_intersect(area, dev->clip)) return;
    if (width > 4096) {
        int half = width / 2;
        draw_background(dev, background, x, y, half, height);
        draw_background(dev, background, x + half, y, width - half, height);
        return;
    }
    if (height > 4096) {
        int half = height / 2;
        draw_background(dev, background, x, y, width, half);
        draw_background(dev, background, x, y + half, width, height - half);
        return;
    }
    // Background images are drawn by the image code, which does not make them yet.
    if (background->is_image) return;
    current_driver->fill_area(dev, area.x1, area.y1, area.x2, area.y2, current_driver->get_color(background->color));
}

void release_background(gr_background *background)
{
    // Background images come from the image code, which this formatter never asks for.
    mem_free(background);
}

void area_destroy(gr_object *object)
{
    gr_area_object *area = as_area(object);
    release_background(area->background);
    destroy_objects(area->left_floats, area->left_float_count);
    destroy_objects(area->right_floats, area->right_float_count);
    mem_free(area->left_floats);
    mem_free(area->right_floats);
    for (int i = 0; i < area->line_count; i++) line_destroy(&area->lines[i]->head);
    mem_free(area);
}

void area_get_list(gr_object *object, gr_child_fn function)
{
    gr_area_object *area = as_area(object);
    for (int i = 0; i < area->left_float_count; i++) function(area->left_floats[i]);
    for (int i = 0; i < area->right_float_count; i++) function(area->right_floats[i]);
    for (int i = 0; i < area->line_count; i++) function(&area->lines[i]->head);
}

void line_destroy(gr_object *object)
{
    gr_line_object *line = as_line(object);
    destroy_objects(line->children, line->child_count);
    mem_free(line);
}

void rule_line_destroy(gr_object *object)
{
    release_background(as_line(object)->background);
    line_destroy(object);
}

void line_get_list(gr_object *object, gr_child_fn function)
{
    gr_line_object *line = as_line(object);
    for (int i = 0; i < line->child_count; i++) function(line->children[i]);
}

void text_destroy(gr_object *object)
{
    auto *text = reinterpret_cast<gr_text_object *>(object);
    free_gr_image_map(text->map);
    release_style(text->style);
    mem_free(text);
}

void tag_destroy(gr_object *object)
{
    mem_free(object);
}
