// browse/block_list.cpp: the image block list.
#include "browse/block_list.h"

#include <cstring>

#include "browse/list_edit.h"
#include "core/config.h"
#include "core/input_history.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/message_box.h"
#include "core/options.h"
#include "net/cache.h"

// Keeps the list of wildcard patterns that name images to be blocked, and answers whether a URL
// matches one of them. Patterns enter from configuration lines, from the block image dialog or
// from the list manager, and each item owns a heap copy of its text. is_url_blocked strips the
// proxy prefix and tries the patterns in list order, with block_pattern_matches doing the
// comparison piece by piece between the stars. Saving walks the list backward, because reading
// adds each pattern at the front.
struct list_item block_list = {LIST_HEAD_INIT(block_list.link), 0, -1, &block_list};

namespace {

input_history block_search_history = INPUT_HISTORY_INIT(block_search_history);

constexpr char BAD_IMAGEBLOCK[] = "Error reading image block specification";
constexpr int BLOCK_IMAGE_FIELD_SIZE = 4096;

// Valid only while head is the first member of block_pattern; delete_block_pattern relies on this
// too when it frees the item pointer. The list head itself must not be cast.
block_pattern *as_pattern(struct list_item *item) { return reinterpret_cast<block_pattern *>(item); }

// Whether segment (up to its '*' or end) matches text at position at, '?' any byte.
bool segment_matches_at(const char *text, int text_length, int at, const char *segment, int segment_length)
{
    // Checked before the loop so that no byte beyond the text is read.
    if (at + segment_length > text_length) return false;
    // '?' stands for exactly one byte; other bytes must be equal, including their case.
    for (int i = 0; i < segment_length; i++)
        if (segment[i] != '?' && segment[i] != text[at + i]) return false;
    return true;
}

// The first position in text from which the segment matches, or -1; *length gets the
// segment's length.
int wildcard_match_prefix(const char *text, int text_length, const char *segment, int *length)
{
    // A segment ends at the next star, so the caller can step over it with the returned length.
    const char *star = strchr(segment, '*');
    *length = star ? int(star - segment) : int(strlen(segment));
    // Taking the leftmost match leaves the most text for later segments, so no backtracking is
    // needed. An empty segment, as between two stars, matches at 0.
    for (int at = 0; at + *length <= text_length; at++)
        if (segment_matches_at(text, text_length, at, segment, *length)) return at;
    return -1;
}

// Zeroed memory supplies the remaining list fields; the item is returned unlinked and with an
// empty pattern instead of a null one.
struct list_item *new_block_pattern(void *)
{
    auto *b = static_cast<block_pattern *>(alloc_zeroed(sizeof(block_pattern)));
    list_init(b->head.link);
    b->head.parent = &block_list;
    b->pattern = dup_string("");
    return &b->head;
}

void *block_default_none(void *) { return nullptr; }

void delete_block_pattern(struct list_item *item)
{
    list_item_unlink(item);
    mem_free(as_pattern(item)->pattern);
    mem_free(item);
}

// The old pattern is freed before the copy, so source and destination must be different items. The
// destination keeps its place in the list.
void copy_block_pattern(struct list_item *source, struct list_item *destination)
{
    mem_free(as_pattern(destination)->pattern);
    as_pattern(destination)->pattern = dup_string(as_pattern(source)->pattern);
}

char *block_pattern_text(terminal *term, struct list_item *item, int)
{
    // The list head has no pattern, so it must be caught before the cast.
    if (item == &block_list) return dup_string(ui_text(TXT(T_BLOCKED_IMAGES), term));
    return list_text_for_terminal(term, as_pattern(item)->pattern, 0);
}

// The manager's search compares pattern texts through case_contains; '*' and '?' have no wildcard
// meaning here.
struct list_item *find_block_pattern(struct list_item *item, const char *text, int direction)
{
    return list_find_from(item, &block_list, text, direction, [](struct list_item *at, const char *t) {
        return case_contains(as_pattern(at)->pattern, t) != 0;
    });
}

// The field's string passes to the item, so the old pattern is freed and no further copy is made.
void block_edit_ok(list_edit *edit)
{
    mem_free(as_pattern(edit->item)->pattern);
    as_pattern(edit->item)->pattern = list_edit_field(edit, 0);
}

const char *const block_labels[] = {TXT(T_IMAGE_URL)};
const list_edit_form block_form = {
    .field_count = 1,
    .checkbox_count = 0,
    .labels = block_labels,
    .text_codepage = 0,
    .delete_item = delete_block_pattern,
    .store = block_edit_ok,
};

// Opens the one-field form; block_edit_ok later puts the result into the same item.
void edit_block_pattern(dialog_data *dd, struct list_item *item, list_done_fn done, void *done_data, int is_new)
{
    static const char *const titles[2] = {TXT(T_EDIT_IMAGE_URL), TXT(T_ADD_IMAGE_URL_TO_BLOCK)};
    const char *title = list_edit_title(titles, is_new);
    const char *texts[] = {as_pattern(item)->pattern};
    open_list_edit_dialog(dd, item, done, done_data, title, &block_form, texts, nullptr);
}

}  // namespace

// Gives the generic list manager this list and its operations; adding in the manager goes through
// new_block_pattern, not add_block_pattern.
list_descriptor block_descriptor = {
    .kind = LIST_FLAT,
    .list = &block_list,
    .new_item = new_block_pattern,
    .edit_item = edit_block_pattern,
    .default_item = block_default_none,
    .delete_item = delete_block_pattern,
    .copy_item = copy_block_pattern,
    .item_text = block_pattern_text,
    .match_item = find_block_pattern,
    .search_history = &block_search_history,
    .text_codepage = 0,
    .width = 40,
    .height = 15,
    .item_name = TXT(T_BLOCKED_IMAGES),
    .already_open_text = TXT(T_BLOCKED_IMAGES_ALREADY_OPEN),
    .window_title = TXT(T_IMAGE_BLOCKING_MANAGER),
    .delete_title = TXT(T_REMOVE),
    .button_label = nullptr,
    .button_function = nullptr,
};

// The pattern must cover the whole text. For "*.gif" and "x.gif.gif" the first segment is empty,
// ".gif" is first found at 1, and as the last segment it is tested again at 9 - 4 = 5, where it
// ends the text.
int block_pattern_matches(const char *pattern, const char *text)
{
    int text_length = int(strlen(text));
    int length;
    // The first segment must match at the very start.
    if (!segment_matches_at(text, text_length, 0, pattern, int(strcspn(pattern, "*")))) return 0;
    length = int(strcspn(pattern, "*"));
    const char *star = pattern + length;
    // Without a star the lengths must agree too, or "ab" would match "abc". An empty pattern
    // therefore matches only an empty text.
    if (!*star) return length == text_length;
    int position = length;
    const char *segment = star + 1;
    for (;;) {
        // The search starts behind the bytes already used, so found is relative to position and
        // not to text.
        int found = wildcard_match_prefix(text + position, text_length - position, segment, &length);
        if (found < 0) return 0;
        const char *next_star = segment + length;
        if (!*next_star) {
            // The last segment must also end the text, without reusing earlier bytes.
            int at = text_length - length;
            return at >= position && segment_matches_at(text, text_length, at, segment, length);
        }
        // Moves past the skipped bytes and the segment: from position 2, a match at 3 of length 4
        // continues at 9.
        position += found + length;
        segment = next_star + 1;
    }
}

// The prefix is removed first so that a pattern is compared from the start of the target URL. The
// first matching pattern ends the search.
int is_url_blocked(const char *url)
{
    const char *target = strip_proxy_prefix(url);
    for (block_pattern *b : list_elements<block_pattern>(block_list.link))
        if (block_pattern_matches(b->pattern, target)) return 1;
    return 0;
}

// Copies the text, so the caller keeps its own. Equal patterns are not merged, and the first
// argument is ignored.
int add_block_pattern(void *, const char *text)
{
    auto *b = as_pattern(new_block_pattern(nullptr));
    mem_free(b->pattern);
    b->pattern = dup_string(text);
    list_add_first(block_list.link, &b->head.link);
    return 0;
}

// The field starts with the image's URL, which can be edited into a wider pattern. A '?' left in
// it still matches itself, as it matches any byte. Only the OK button adds the pattern.
void open_block_image_dialog(terminal *term, const char *image_url, void *session)
{
    ask_text_input(term, nullptr, TXT(T_BLOCK_IMAGE), TXT(T_BLOCKED_IMAGES), session, nullptr,
                   BLOCK_IMAGE_FIELD_SIZE, image_url, 0, 0, nullptr,
                   {{TXT(T_OK), [](void *data, char *text) { add_block_pattern(data, text); }},
                    {TXT(T_CANCEL), nullptr}});
}

void menu_block_manager(terminal *term, void *, void *session)
{
    open_list_window(&block_descriptor, &block_list, term, session);
}

const char *read_imageblock_line(const option_row *, const char *value)
{
    char *pattern = get_config_token(&value);
    if (!pattern) return BAD_IMAGEBLOCK;
    add_block_pattern(nullptr, pattern);
    // The token belongs to this function, and the list has its own copy by now.
    mem_free(pattern);
    return nullptr;
}

void write_imageblock_lines(const option_row *row, char **string, int *length)
{
    // From last to first: a list A, B is written as B, A, and reading adds each at the front,
    // which gives A, B again.
    for (list_link *l = block_list.link.prev; l != &block_list.link; l = l->prev) {
        write_option_name(row, string, length);
        append_config_token(string, length, list_item<block_pattern>(l)->pattern);
    }
}

// Each deletion also unlinks its item, so the list is empty afterwards; the search history is
// separate storage and is freed on its own.
void free_block_patterns()
{
    for (block_pattern *b : list_elements<block_pattern>(block_list.link)) delete_block_pattern(&b->head);
    free_history(&block_search_history);
}
