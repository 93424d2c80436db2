// graphics/drivers.cpp: the driver list and the start, settings and stop of the driver
// in use.
#include "graphics/drivers.h"

#include <strings.h>

#include "core/memory.h"
#include "core/options.h"
#include "graphics/sdl.h"

namespace {

// Starts one graphics driver out of a fixed list, keeps its settings, and stops it again.
// init_graphics walks graphics_drivers, loads each matching driver's saved settings into its
// record and keeps the first that starts. current_driver and graphics_active are set only on that
// success, and the later calls do nothing while graphics_active is 0. Settings have to be saved
// before shutdown_graphics, which frees param and clears both variables.
graphics_driver *const compiled_drivers[] = {
    &sdl_driver,
    nullptr,
};

// A given name picks its driver even when DRIVER_NOT_AUTOMATIC is set; with a NULL or empty name
// that flag excludes the driver.
bool is_tried(const graphics_driver *driver, const char *name)
{
    if (name && *name) return !strcasecmp(driver->name, name);
    return !(driver->flags & DRIVER_NOT_AUTOMATIC);
}

// The saved settings go into the driver record: its codepage and a parameter buffer.
// The mode to start with: the given one when not empty, else the saved one.
const char *take_saved_settings(graphics_driver *driver, const char *mode)
{
    driver_options *saved = driver_options_for(driver->name);
    driver->keyboard_codepage = saved->keyboard_codepage;
    // The driver gets its own writable copy, so what it changes in param reaches the saved options
    // only through save_graphics_driver_settings.
    driver->param = static_cast<char *>(alloc_block(GRAPHICS_PARAM_SIZE));
    copy_bounded(driver->param, saved->parameter ? saved->parameter : "", GRAPHICS_PARAM_SIZE);
    return mode && *mode ? mode : saved->mode;
}

void free_param(graphics_driver *driver)
{
    if (driver->param) mem_free(driver->param);
    driver->param = nullptr;
}

char *unknown_driver_message(const char *name)
{
    char *message;
    int length;
    gstr_init(&message, &length);
    gstr_append(&message, &length, "Unknown graphics driver ");
    if (name) gstr_append(&message, &length, name);
    gstr_append(&message, &length, ".\nThe following graphics drivers are supported:\n");
    for (graphics_driver *const *d = graphics_drivers; *d; d++) {
        if (d != graphics_drivers) gstr_append(&message, &length, ", ");
        gstr_append(&message, &length, (*d)->name);
    }
    gstr_append(&message, &length, "\n");
    return message;
}

}  // namespace

graphics_driver *const *graphics_drivers = compiled_drivers;
graphics_driver *current_driver;
int graphics_active;

char *init_graphics(const char *name, const char *mode, const char *display)
{
    bool named = name && *name;
    char *message;
    int length;
    gstr_init(&message, &length);
    for (graphics_driver *const *d = graphics_drivers; *d; d++) {
        graphics_driver *driver = *d;
        if (!is_tried(driver, name)) continue;
        char *failure = driver->init_driver(take_saved_settings(driver, mode), display);
        if (!failure) {
            mem_free(message);
            current_driver = driver;
            graphics_active = 1;
            return nullptr;
        }
        // A failed driver gives its param buffer back before the next one is tried, so only the
        // running driver holds one.
        free_param(driver);
        if (!length)
            gstr_append(&message, &length,
                        named ? "Could not initialize graphics driver "
                              : "Could not initialize any graphics driver. Tried the following drivers:\n");
        gstr_append(&message, &length, driver->name);
        gstr_append(&message, &length, ":\n");
        gstr_append(&message, &length, failure);
        mem_free(failure);
    }
    // A non-zero length means at least one driver was tried and failed. Zero means that no driver
    // matched, so the message lists the known names instead.
    if (length) return message;
    mem_free(message);
    return unknown_driver_message(name);
}

void shutdown_graphics()
{
    if (!graphics_active) return;
    free_param(current_driver);
    current_driver->shutdown_driver();
    graphics_active = 0;
    current_driver = nullptr;
}

void release_graphics_display()
{
    if (!graphics_active) return;
    // Cleared before the driver is stopped, so a fatal exit raised inside shutdown_driver finds 0
    // here and does not stop it a second time.
    graphics_active = 0;
    current_driver->shutdown_driver();
}

void save_graphics_driver_settings()
{
    if (!graphics_active) return;
    driver_options *saved = driver_options_for(current_driver->name);
    saved->keyboard_codepage = current_driver->keyboard_codepage;
    if (saved->mode) mem_free(saved->mode);
    saved->mode = dup_string(current_driver->get_driver_mode());
    if (saved->parameter) mem_free(saved->parameter);
    saved->parameter = dup_string(current_driver->param);
    saved->never_set = 0;
}
