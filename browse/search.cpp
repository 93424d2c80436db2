// browse/search.cpp: page-by-page search over the search index of a text document.
#include "browse/search.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "browse/gr_view.h"
#include "browse/main_menu.h"
#include "browse/session.h"
#include "browse/view.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/message_box.h"
#include "core/terminal.h"
#include "graphics/drivers.h"
#include "html/charsets.h"
#include "html/document.h"
#include "html/search_index.h"

namespace {

// Turns a typed string into the session's search word and looks for it in the document's array of
// search cells, one frame height at a time. start_search stores the word and direction and has
// find_next run; find_next scans pages with each_occurrence, moves the view and ends in
// select_hit_link, which makes a link or the braille cursor current. In graphics mode gr_find_next
// does the scan instead. The cells must exist before a scan, so find_next builds the index first,
// while visible_hits reports nothing without it.
void search_box(browser_session *ses, text_id message)
{
    message_box(ses->terminal, nullptr, TXT(T_SEARCH), ALIGN_CENTER, {TXT(message)}, nullptr,
                {{TXT(T_CANCEL), nullptr, BUTTON_ENTER | BUTTON_ESC}});
}

// The search string as characters of the document's codepage (code points on UTF-8).
std::vector<int> search_characters(const char *text, int codepage)
{
    std::vector<int> out;
    if (codepage == utf8_cp_index) {
        while (*text) {
            int c = utf8_get_char(&text);
            // utf8_get_char moves text forward itself; a result of zero or less ends the pattern
            // with the characters read so far.
            if (c <= 0) break;
            out.push_back(c);
        }
    } else {
        // The cast keeps bytes from 128 up positive where plain char is signed.
        for (; *text; text++) out.push_back(static_cast<unsigned char>(*text));
    }
    return out;
}

// The index records [begin, end) that can hold an occurrence touching rows
// [top, top + height), widened by the string's length on both sides.
void page_index_range(const formatted_document *d, int top, int height, int length, int *begin, int *end)
{
    int low = INT_MAX, high = -1;
    // Rows are clamped to the document because they index the per-line arrays; a page may start
    // above row 0 or reach past the end.
    for (int row = std::max(top, 0); row < top + height && row < d->height; row++) {
        for (const search_cell *cell : {d->line_first_search_cell[row], d->line_last_search_cell[row]}) {
            if (!cell) continue;
            int index = int(cell - d->search_cells);
            low = std::min(low, index);
            high = std::max(high, index);
        }
    }
    // No row had a cell, so the range is empty and each_occurrence tests nothing.
    if (high < 0) {
        *begin = *end = 0;
        return;
    }
    *begin = std::max(0, low - length);
    *end = std::min(d->search_cell_count, high + 1 + length);
}

bool occurs_at(const formatted_document *d, int at, const std::vector<int> &pattern)
{
    // Keeps the comparison inside the cell array when the pattern would run past its end.
    if (at + int(pattern.size()) > d->search_cell_count) return false;
    for (size_t k = 0; k < pattern.size(); k++)
        if (d->search_cells[at + int(k)].character != pattern[k]) return false;
    return true;
}

// A cell of length 0 covers no column, so it counts as being on no row, whatever its y.
bool cell_on_rows(const search_cell &cell, int top, int height)
{
    return cell.length && cell.y >= top && cell.y < top + height;
}

// Calls found(record index) for every occurrence with a cell on rows [top, top + height).
template <class F>
void each_occurrence(const formatted_document *d, int top, int height, const std::vector<int> &pattern, F found)
{
    if (pattern.empty()) return;
    int begin, end;
    // With cells 40 to 59 on the page, a pattern of 3 and enough cells after them, the range is 37
    // to 63. A match that begins on the row above and ends on the page is therefore still tried.
    page_index_range(d, top, height, int(pattern.size()), &begin, &end);
    for (int i = begin; i + int(pattern.size()) <= end; i++) {
        if (!occurs_at(d, i, pattern)) continue;
        for (size_t k = 0; k < pattern.size(); k++) {
            // One cell on the rows is enough; the break below keeps an occurrence with several
            // such cells from being reported twice.
            if (!cell_on_rows(d->search_cells[i + int(k)], top, height)) continue;
            found(i);
            break;
        }
    }
}

// The word is split in the document's output codepage, so its characters compare directly with the
// cells. Without a search word the pattern is empty and nothing is found.
std::vector<int> session_pattern(const browser_session *ses, const formatted_document *d)
{
    return search_characters(ses->search_word ? ses->search_word : "", d->options.output_codepage);
}

// Marks of the visible occurrence cells, by (row * 64 + column) mod 4096, for
// covers_hit; the exact cells follow them.
unsigned char hit_marks[4096];
// Filled by select_hit_link just before it calls next_link_in_view and cleared right after, so
// covers_hit gives useful answers only in between.
std::vector<link_point> marked_hits;

// Column 10 of row 3 gives 202. Column 10 of row 64 gives 4106, which wraps to 10, the slot of row
// 0, so a set mark only means that a hit is possible.
int hit_mark(int x, int y)
{
    return int((unsigned(y) * 64u + unsigned(x)) % 4096u);
}

// The mark is a cheap first test that skips the hit list for most points without a hit; the exact
// comparison then rules out cells that merely share a slot.
int covers_hit(const frame_view *, const document_link &link)
{
    for (int i = 0; i < link.point_count; i++) {
        const link_point &p = link.points[i];
        if (!hit_marks[hit_mark(p.x, p.y)]) continue;
        for (const link_point &hit : marked_hits)
            if (hit.x == p.x && hit.y == p.y) return 1;
    }
    return 0;
}

// A strict order: a point does not read before itself, which lets the braille cursor leave the hit
// it stands on.
bool reads_before(const link_point &a, const link_point &b)
{
    return a.y < b.y || (a.y == b.y && a.x < b.x);
}

// The braille cursor to the nearest visible occurrence after it (mode 1) or before it
// (-1), or to the page's first (2) or last (-2) one; the link there becomes current.
// 0, or 1 when there is none.
int braille_cursor_to_hit(frame_view *frame, int mode)
{
    view_state *vs = frame->view;
    int count;
    link_point *hits = visible_hits(frame, &count);
    if (!hits) return 1;
    const link_point cursor{vs->cursor_column, vs->cursor_row};
    const link_point *best = nullptr;
    for (int i = 0; i < count; i++) {
        const link_point &hit = hits[i];
        if (mode == 1 && !reads_before(cursor, hit)) continue;
        if (mode == -1 && !reads_before(hit, cursor)) continue;
        // Positive modes keep the earliest candidate, negative ones the latest. With hits on rows
        // 2, 5 and 9 and the cursor on the one in row 5, mode 1 gives 9, -1 gives 2, 2 gives 2 and
        // -2 gives 9.
        if (!best || (mode > 0 ? reads_before(hit, *best) : reads_before(*best, hit))) best = &hit;
    }
    if (best) {
        vs->cursor_column = best->x;
        vs->cursor_row = best->y;
        update_braille_link(frame);
    }
    mem_free(hits);
    return best ? 0 : 1;
}

// With a height of 20 and 50 rows, row 60 wraps to 0 and row -20 to 49 / 20 * 20 = 40, the start
// of the last page. The height must be at least 1, which find_next ensures.
int wrap_row(int row, int height, int document_height)
{
    if (row >= document_height) return 0;
    if (row < 0) return document_height > 0 ? (document_height - 1) / height * height : 0;
    return row;
}

void start_search(browser_session *ses, const char *text, int direction)
{
    frame_view *frame = current_frame_view(ses);
    // An empty entry leaves the earlier search word and direction as they were.
    if (!frame || !text || !*text) return;
    if (direction > 0 && (!frame->view || !frame->document)) return;
    char *upper = dup_string(text);
    // Graphics documents hold UTF-8 whatever the terminal's codepage.
    codepage_to_upper(&upper, graphics_active ? utf8_cp_index : ses->terminal->spec ? ses->terminal->spec->charset : 0);
    if (ses->search_word) mem_free(ses->search_word);
    if (ses->converted_search_word) mem_free(ses->converted_search_word);
    ses->search_word = upper;
    // A second copy, because copy_location frees search_word when a new page is committed;
    // find_next then restores the word from this one.
    ses->converted_search_word = dup_string(upper);
    ses->search_direction = direction;
    call_in_current_frame(ses, find_next, 1);
}

}  // namespace

// The OK actions receive just the session and the text, so the direction travels in the choice of
// action.
void open_search_box(browser_session *ses, int direction)
{
    ask_text_input(ses->terminal, nullptr, TXT(direction < 0 ? T_SEARCH_BACKWARD : T_SEARCH), TXT(T_SEARCH_FOR_TEXT),
                   ses, &search_history, 4096, nullptr, 0, 0, nullptr,
                   {{TXT(T_OK), direction < 0 ? search_back_dialog_ok : search_dialog_ok}, {TXT(T_CANCEL), nullptr}});
}

void search_dialog_ok(void *session, char *text)
{
    start_search(static_cast<browser_session *>(session), text, 1);
}

void search_back_dialog_ok(void *session, char *text)
{
    start_search(static_cast<browser_session *>(session), text, -1);
}

link_point *visible_hits(frame_view *frame, int *count)
{
    *count = 0;
    formatted_document *d = frame->document;
    view_state *vs = frame->view;
    browser_session *ses = frame->session;
    if (!d || !vs || !ses || !ses->search_word || !d->search_cells) return nullptr;
    std::vector<int> pattern = session_pattern(ses, d);
    std::vector<link_point> hits;
    // A braille terminal marks each occurrence by one cell, where its cursor goes.
    bool first_only = frame_on_braille(frame);
    each_occurrence(d, vs->top_row, frame->height, pattern, [&](int at) {
        size_t before = hits.size();
        for (size_t k = 0; k < pattern.size(); k++) {
            const search_cell &cell = d->search_cells[at + int(k)];
            for (int x = cell.x; x < cell.x + int(cell.length); x++) {
                // On braille this leaves the callback once the occurrence has one visible cell;
                // the scan goes on with the next occurrence.
                if (first_only && hits.size() > before) return;
                // each_occurrence checks rows alone and accepts a match that is partly on the
                // page, so each column is tested against the view here.
                if (cell.y >= vs->top_row && cell.y < vs->top_row + frame->height && x >= vs->left_column &&
                    x < vs->left_column + frame->width)
                    hits.push_back({x, cell.y});
            }
        }
    });
    if (hits.empty()) return nullptr;
    auto *out = alloc_array(link_point, (long long)hits.size());
    std::copy(hits.begin(), hits.end(), out);
    *count = int(hits.size());
    return out;
}

int select_hit_link(frame_view *frame, int mode)
{
    formatted_document *d = frame->document;
    view_state *vs = frame->view;
    if (!d || !vs) return 1;
    if (frame_on_braille(frame)) return braille_cursor_to_hit(frame, mode);
    if (!d->link_count) return 1;
    int direction = mode > 0 ? 1 : -1;
    int count;
    link_point *hits = visible_hits(frame, &count);
    if (!hits) return 1;
    std::fill(std::begin(hit_marks), std::end(hit_marks), 0);
    marked_hits.assign(hits, hits + count);
    for (const link_point &hit : marked_hits) hit_marks[hit_mark(hit.x, hit.y)] = 1;
    mem_free(hits);
    int start = vs->current_link + direction;
    // Without a current link, or for a page's first or last hit, the search starts at the edge
    // link itself; otherwise it starts one past the current link.
    if (mode == 2 || mode == -2 || vs->current_link < 0) {
        find_link_on_page(frame, direction, 0);
        start = vs->current_link;
    }
    // Going back from link 0 gives start -1, which counts as nothing found.
    int found = start >= 0 && next_link_in_view(frame, start, direction, covers_hit, nullptr);
    marked_hits.clear();
    if (found) return 0;
    find_link_on_page(frame, direction, 0);
    return 1;
}

void find_next(browser_session *ses, frame_view *frame, int from_dialog)
{
    formatted_document *d = frame ? frame->document : nullptr;
    view_state *vs = frame ? frame->view : nullptr;
    if (!d || !vs || (!ses->search_word && !ses->converted_search_word)) {
        search_box(ses, T_NO_PREVIOUS_SEARCH);
        return;
    }
    if (!ses->search_word) ses->search_word = dup_string(ses->converted_search_word);
    int direction = ses->search_direction < 0 ? -1 : 1;
    if (graphics_active) {
        if (!gr_find_next(ses, frame, from_dialog, direction)) {
            search_box(ses, T_SEARCH_STRING_NOT_FOUND);
            return;
        }
        draw_formatted_frame(frame);
        return;
    }
    build_search_index(d);
    // While another link with a hit lies ahead on this page, the view stays where it is.
    if (!from_dialog && !select_hit_link(frame, direction)) return;
    // A frame of no rows still moves by one row a step, so the search ends.
    int height = std::max(1, frame->height);
    int row = from_dialog ? vs->top_row : vs->top_row + direction * height;
    std::vector<int> pattern = session_pattern(ses, d);
    // The scan covers the document once and a little more, so it wraps and still ends: 50 rows at
    // height 20 make four steps. The 64-bit count cannot overflow.
    for (long long moved = 0; moved <= 1LL * d->height + height; moved += height) {
        row = wrap_row(row, height, d->height);
        int smallest = INT_MAX, largest = INT_MIN;
        each_occurrence(d, row, height, pattern, [&](int at) {
            for (size_t k = 0; k < pattern.size(); k++) {
                const search_cell &cell = d->search_cells[at + int(k)];
                if (!cell_on_rows(cell, row, height)) continue;
                smallest = std::min(smallest, cell.x);
                largest = std::max(largest, cell.x + int(cell.length));
            }
        });
        if (smallest != INT_MAX) {
            vs->top_row = row;
            // The right edge is fitted first and the left edge second, so a match wider than the
            // frame shows its start. At width 80 and left column 0, a match ending at 95 moves the
            // left column to 15.
            if (largest > vs->left_column + frame->width) vs->left_column = largest - frame->width;
            if (smallest < vs->left_column) vs->left_column = smallest;
            vs->wanted_top_row = vs->top_row;
            vs->wanted_left_column = vs->left_column;
            if (!frame_on_braille(frame)) keep_link_on_page(frame);
            select_hit_link(frame, 2 * direction);
            return;
        }
        row += direction * height;
    }
    search_box(ses, T_SEARCH_STRING_NOT_FOUND);
}

// The direction is flipped just for this call and then put back, so a later find_next still goes
// the user's way. A direction of 0 counts as forward, as in find_next.
void find_previous(browser_session *ses, frame_view *frame, int from_dialog)
{
    int direction = ses->search_direction;
    ses->search_direction = direction < 0 ? 1 : -1;
    find_next(ses, frame, from_dialog);
    ses->search_direction = direction;
}
