// browse/loading.cpp: what a session does with the reports of its loading request, and
// the frame calls that follow a commit.
#include "browse/loading.h"

#include <strings.h>

#include <cstring>

#include "browse/session.h"
#include "core/dialog.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/message_box.h"
#include "core/select.h"
#include "graphics/drivers.h"
#include "graphics/img.h"
#include "html/document.h"
#include "net/cache.h"
#include "net/content.h"
#include "net/objreq.h"

namespace {

// A system message, allocated once per distinct text.
struct error_text {
    list_link link;
    char text[1];
};
list_link error_texts = LIST_HEAD_INIT(error_texts);

const char *kept_error_text(const char *text)
{
    for (error_text *e : list_elements<error_text>(error_texts))
        if (!strcmp(e->text, text)) return e->text;
    int length = int(strlen(text));
    auto *e = static_cast<error_text *>(alloc_block(int(sizeof(error_text)) + length));
    memcpy(e->text, text, size_t(length) + 1);
    list_add_first(error_texts, list_link_of(e));
    return e->text;
}

}  // namespace

const char *get_state_text(int state)
{
    if (state >= -998 && state <= -1) {
        const char *text = strerror(-state);
        if (!text || !*text) return TXT(T_UNKNOWN_ERROR);
        return kept_error_text(text);
    }
    return connection_state_message(state);
}

void free_error_texts()
{
    while (!list_empty(error_texts)) {
        list_link *first = error_texts.next;
        list_unlink(first);
        mem_free(first);
    }
}

void show_load_error(browser_session *ses, connection_status *status, const char *url)
{
    const char *text = get_state_text(status->state);
    const char *mark = strchr(url, URL_POST_MARK);
    char *shown = copy_bytes_to_string(url, mark ? int(mark - url) : int(strlen(url)));
    message_box(ses->terminal, new_free_list({shown}), TXT(T_ERROR), TEXT_LIST | ALIGN_CENTER,
                {TXT(T_ERROR_LOADING), " ", shown, ":\n\n", text}, nullptr,
                {{TXT(T_CANCEL), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

void session_request_upcall(object_request *request, void *data)
{
    auto *ses = static_cast<browser_session *>(data);
    if (request->state == OBJECT_WAITING) {
        print_status_text(ses);
        draw_title_and_status(ses);
        return;
    }
    if (ses->keep) {
        frame_view *target = find_target_frame(ses, ses->target_name, ses->target_frame);
        if (target && target->refresh_timer != -1) {
            cancel_timer(target->refresh_timer);
            target->refresh_timer = -1;
        }
    }
    switch (request->state) {
    case OBJECT_LOADING:
    case OBJECT_FINISHED:
    case OBJECT_FINISHED_WITH_ERROR:
        if (!ses->fragment && request->fragment) ses->fragment = dup_string(request->fragment);
        if (ses->loaded_callback) ses->loaded_callback(ses);
        return;
    case OBJECT_FAILED:
        show_load_error(ses, &request->status, request->current_url);
        abort_loading(ses);
        return;
    }
}

int classify_document(browser_session *, object_request *request, char **type)
{
    if (type) *type = nullptr;
    if (!request || !request->locked_entry) return 1;
    char *content_type = deduce_content_type(request->locked_entry->head, request->current_url);
    int kind = -1;
    if (!content_type || content_type_is_html(content_type)) kind = 0;
    else if (!strcasecmp(content_type, "text/plain") || !strcasecmp(content_type, "file/txt")) kind = 1;
    else if (graphics_active && is_image_type_known(content_type)) kind = 2;
    if (type) *type = content_type;
    else if (content_type) mem_free(content_type);
    return kind;
}

void session_loaded(browser_session *ses)
{
    char *type;
    int kind = classify_document(ses, ses->loading, &type);
    // No associations exist, so any other text type is shown as plain text.
    if (kind < 0 && type && strlen(type) >= 4 && !case_differs_n(type, "text", 4)) kind = 1;
    if (kind >= 0) {
        if (type) mem_free(type);
        copy_location(ses, kind, ses->keep);
        return;
    }
    // Nothing can open, save or display other types here: the load ends and the status
    // line names the type.
    abort_loading(ses);
    if (ses->fixed_status) mem_free(ses->fixed_status);
    ses->fixed_status = dup_string(ui_text(TXT(T_CONTENT_TYPE_IS), ses->terminal));
    heap_str_append(&ses->fixed_status, " ");
    heap_str_append(&ses->fixed_status, type ? type : "");
    heap_str_append(&ses->fixed_status, ".");
    if (type) mem_free(type);
    print_status_text(ses);
    draw_title_and_status(ses);
}

void frame_loading_update(object_request *request, frame_view *frame)
{
    if (request && request == frame->request && request->state < 0) frame->loaded = 1;
}

void frame_request_upcall(object_request *request, void *frame)
{
    frame_loading_update(request, static_cast<frame_view *>(frame));
}

void reformat_frame_tree(frame_view *) {}

void print_status_text(browser_session *) {}

void draw_title_and_status(browser_session *) {}

void detach_formatted_document(frame_view *frame)
{
    formatted_document *document = frame->document;
    if (!document) return;
    frame->document = nullptr;
    document->holder = nullptr;
    free_formatted_document(document);
}
