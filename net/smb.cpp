// net/smb.cpp: "smb" URLs through an outside SMB client run in a child process.
#include "net/smb.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/select.h>
#include <unistd.h>
#include <vector>

#include "core/memory.h"
#include "core/os_dep.h"
#include "core/select.h"
#include "net/cache.h"
#include "net/connect.h"
#include "net/content.h"
#include "net/sched.h"
#include "net/url.h"

// Fetches an "smb" URL by running smbclient or smbc in a child process. smb_fetch turns the URL
// into a target, a kind of request and an argument list, forks, and leaves two pipes with the
// event loop: one for file bytes, one for text. File bytes go straight into the cache, while text
// is collected in protocol_data. When both pipes have ended, finish_request ends the load as a
// file, a redirect or an HTML listing, or restarts it with the next client. preferred_smb_client
// is shared by all loads and carries the choice of client across such a restart.
int preferred_smb_client = 0;

namespace {

enum smb_client { SMB_CLIENT_SMBCLIENT = 0, SMB_CLIENT_SMBC = 1, SMB_CLIENT_COUNT = 2 };

// The kind decides where the client's standard output goes: a file's to the data pipe, a listing's
// to the text pipe, mixed with standard error.
enum smb_kind { SMB_KIND_FILE = 0, SMB_KIND_SERVER_LIST = 1, SMB_KIND_DIRECTORY = 2 };

// The connection's protocol_data: one block, the collected text behind the header, so
// that suspending the connection frees all of it.
struct smb_request_state {
    int client;
    int kind;
    int first_pipe_ended;   // 1 once one of the two pipes reached its end
    // The collected text has no terminating zero; this length is its sole bound.
    int text_length;
    // Counts the bytes of text without the header. It starts at 0, so the first read_text has to
    // grow the block.
    int text_capacity;
    char text[];
};

// run_client writes this when exec fails and finish_request compares it with the whole collected
// text, so both must share the one constant.
const char NOT_FOUND_MESSAGE[] = "client not found";
const char LISTING_TYPE_LINE[] = "Content-Type: text/html\r\n";

smb_request_state *request_state(connection *c) { return static_cast<smb_request_state *>(c->protocol_data); }

// The URL part decoded from %XX escapes; unlike the escaping modes used elsewhere it
// keeps control characters, so that they can be refused.
std::string decode_escapes(const char *text, int length)
{
    std::string decoded;
    for (int i = 0; i < length; i++) {
        auto hex = [](char digit) {
            if (digit >= '0' && digit <= '9') return digit - '0';
            if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
            if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
            return -1;
        };
        // Both digits must lie within length: "%41" gives 4 * 16 + 1 = 65, 'A', while a cut-off
        // "%4" or a "%zz" is copied as it stands.
        if (text[i] == '%' && i + 2 < length && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            decoded.push_back(char(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

bool has_control_character(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char ch) {
        // Where char is signed, bytes from 128 up would be negative and pass for control
        // characters; as unsigned they count as text.
        auto byte = static_cast<unsigned char>(ch);
        return byte < 32 || byte == 127;
    });
}

// What a request asks for, taken from its URL.
struct smb_target {
    std::string host;
    std::string port;       // empty when the URL names none
    std::string user;
    std::string password;
    bool has_password = false;
    bool has_share = false;
    bool share_only = false;   // a share without the '/' that would follow it
    std::string share;
    std::string path;       // within the share
};

// The arguments of one client run; owns its strings.
struct argument_list {
    std::vector<std::string> words;

    void add(std::string word) { words.push_back(std::move(word)); }
    // The pointers lead into words, so the list must outlive the exec, and a later add would leave
    // them dangling. The closing null is what execvp needs to find the end.
    std::vector<char *> argv()
    {
        std::vector<char *> list;
        for (std::string &w : words) list.push_back(w.data());
        list.push_back(nullptr);
        return list;
    }
};

// For the file a/b.txt in share s on host h, with neither user nor password, this gives: smbclient
// //h/s -N -E -c 'get "a\b.txt" -'. Without a share it asks for the host's list with -L.
void smbclient_arguments(const smb_target &t, int kind, argument_list *args)
{
    args->add("smbclient");
    if (t.has_share) {
        args->add("//" + t.host + "/" + t.share);
    } else {
        args->add("-L");
        args->add(t.host);
    }
    // smbclient does not read PASSWD when it is told not to ask for a password, and with
    // "-N" left out it would ask on the tty when nothing gives it one.
    if (!t.has_password) args->add("-N");
    // Sends the client's own messages to standard error, which keeps them out of the file bytes on
    // standard output.
    args->add("-E");
    if (!t.port.empty()) {
        args->add("-p");
        args->add(t.port);
    }
    if (!t.user.empty()) {
        args->add("-U");
        args->add(t.user);
    }
    if (!t.has_share) return;
    if (kind == SMB_KIND_DIRECTORY && !t.path.empty()) {
        args->add("-D");
        args->add(t.path);
    }
    args->add("-c");
    if (kind != SMB_KIND_FILE) {
        args->add("ls");
        return;
    }
    // The quotes let a name contain blanks; read_target has already refused a '"' in the URL,
    // which would end the name early. The final "-" sends the file to standard output.
    std::string command = "get \"";
    for (char ch : t.path) command.push_back(ch == '/' ? '\\' : ch);
    args->add(command + "\" -");
}

void smbc_arguments(const smb_target &t, int kind, argument_list *args)
{
    std::string target;
    if (!t.user.empty()) target = t.user + "@";
    target += t.host;
    if (!t.port.empty()) target += ":" + t.port;
    if (t.has_share) target += "/" + t.share;
    args->add("smbc");
    switch (kind) {
    case SMB_KIND_FILE: {
        args->add(target);
        args->add("-c");
        std::string command = "pipe cat ";
        for (char ch : t.path) {
            auto byte = static_cast<unsigned char>(ch);
            if (byte == '\\' || byte == ' ' || byte < 32 || byte == 127 || (byte && strchr("\"'*?", byte)))
                command.push_back('\\');
            command.push_back(ch);
        }
        args->add(command);
        return;
    }
    case SMB_KIND_SERVER_LIST:
        args->add("-L");
        args->add(target);
        return;
    case SMB_KIND_DIRECTORY:
        args->add(target + "/" + t.path);
        args->add("-c");
        args->add("ls");
        return;
    }
}

// The child: its output on the pipes, no input, then the client. Never returns.
[[noreturn]] void run_client(int out_fd, int err_fd, char **argv, const smb_target &t)
{
    // The client must not read from the terminal. If descriptor 0 was closed, open itself returns
    // 0 and no copy is needed.
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0 && null_fd != 0) dup2(null_fd, 0);
    // The pipe ends have to be copied to 1 and 2 before the inherited descriptors are closed. For
    // a listing out_fd and err_fd are the same pipe.
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    close_inherited_fds(-1);
    restore_start_signals();
    // The password travels in the environment and not in the arguments, which other users could
    // see in a process list. The parent's environment is untouched, as this runs after the fork.
    if (t.has_password) setenv("PASSWD", t.password.c_str(), 1);
    execvp(argv[0], argv);
    // Reached only when execvp failed. Descriptor 2 is the text pipe here, so the parent finds the
    // message in its collected text.
    ssize_t written = write(2, NOT_FOUND_MESSAGE, strlen(NOT_FOUND_MESSAGE));
    (void)written;
    // _exit skips the exit handlers and stdio buffers copied from the parent, whose pending output
    // would otherwise be written twice.
    _exit(1);
}

// kill_connection frees c, so callers must return at once and not touch it again.
void end_request(connection *c, int state)
{
    close_connection_socket(&c->socket);
    close_connection_socket(&c->data_socket);
    set_connection_state(c, state);
    kill_connection(c);
}

// Ends the load as a success whose cache entry leads to the same URL with a slash, which
// request_kind then takes for a directory.
void redirect_to_slash(connection *c)
{
    c->cache = cache_redirect_to_slash(c->url);
    end_request(c, CS_OK);
}

// ---- Listings into HTML ----

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b". The listing parsers depend on them as section ends.
std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

bool is_empty_line(std::string_view line)
{
    return std::all_of(line.begin(), line.end(), [](char ch) { return is_blank(ch) || ch == '\r'; });
}

// The test for an empty line comes first because a line of blanks alone would also pass the second
// condition.
bool is_dash_line(std::string_view line)
{
    return !is_empty_line(line) && std::all_of(line.begin(), line.end(), [](char ch) { return is_blank(ch) || ch == '-'; });
}

// The text is a growing string that must go through gstr_init before the first add; there is no
// destructor, so store_listing frees it.
struct html_page {
    char *text;
    int length;

    void add(std::string_view s) { gstr_append_bytes(&text, &length, s.data(), int(s.size())); }
    void add_text(std::string_view s) { append_converted_text(&text, &length, s.data(), int(s.size()), CONVERT_HTML); }
    void add_link(std::string_view address, std::string_view shown)
    {
        add("<a href=\"");
        // The address is escaped for a URL and for HTML, the shown name for HTML alone, so names
        // from the server cannot break out of the markup.
        append_converted_text(&text, &length, address.data(), int(address.size()), CONVERT_URL_HTML);
        add("\">");
        add_text(shown);
        add("</a>");
    }
    // The line with the bytes [start, start + size) made a link to address.
    void add_line_with_link(std::string_view line, size_t start, size_t size, std::string_view address)
    {
        // The bytes around the name are kept, so the columns still line up inside <pre>. start +
        // size must not exceed the length of the line, or substr throws.
        add_text(line.substr(0, start));
        add_link(address, line.substr(start, size));
        add_text(line.substr(start + size));
    }
};

// Takes the line that begins with header and the line of dashes after it out of lines.
std::vector<std::string> take_block(std::vector<std::string> *lines, std::string_view header)
{
    std::vector<std::string> block;
    for (size_t i = 0; i < lines->size(); i++) {
        if (!starts_with((*lines)[i], header)) continue;
        // The dashes go along with the heading when they follow it directly; otherwise the heading
        // is moved alone. No match leaves the block empty.
        size_t count = i + 1 < lines->size() && is_dash_line((*lines)[i + 1]) ? 2 : 1;
        block.assign(lines->begin() + long(i), lines->begin() + long(i + count));
        lines->erase(lines->begin() + long(i), lines->begin() + long(i + count));
        break;
    }
    return block;
}

// smbc prints the server and workgroup headings before the lists they belong to, which
// are the last two paragraphs of its output: each heading is moved onto its list.
void rearrange_smbc_list(std::vector<std::string> *lines)
{
    std::vector<std::string> servers = take_block(lines, "Server              Comment");
    std::vector<std::string> workgroups = take_block(lines, "Workgroup           Master");
    size_t end = lines->size();
    while (end && (*lines)[end - 1].empty()) end--;
    auto paragraph_start = [&](size_t before) {
        while (before && !(*lines)[before - 1].empty()) before--;
        return before;
    };
    // With lines {share, "", server, "", group}, end is 5, last is 4 and previous is 2: the starts
    // of the last two paragraphs.
    size_t last = paragraph_start(end);
    size_t previous = last ? paragraph_start(last - 1) : 0;
    // The later place is filled first. Inserting at previous before this would shift the lines and
    // make last point too early.
    if (!workgroups.empty()) lines->insert(lines->begin() + long(last), workgroups.begin(), workgroups.end());
    // With no workgroup heading the server list is taken to be the last paragraph, not the one
    // before it.
    size_t server_place = workgroups.empty() ? last : previous;
    if (!servers.empty()) lines->insert(lines->begin() + long(server_place), servers.begin(), servers.end());
}

enum list_section { SECTION_NONE, SECTION_SHARES, SECTION_SERVERS, SECTION_WORKGROUPS };

// The first word of line: its start and length; length 0 when there is none.
size_t word_at(std::string_view line, size_t from, size_t *length)
{
    while (from < line.size() && is_blank(line[from])) from++;
    size_t end = from;
    while (end < line.size() && !is_blank(line[end])) end++;
    *length = end - from;
    return from;
}

// A heading sets the section and an empty line ends it; the lines in between are linked by the
// rules of that section. Headings, dashes and shares other than disks fall through to the end of
// the loop and are shown without a link.
void add_server_list_lines(html_page *page, const std::vector<std::string> &lines)
{
    list_section section = SECTION_NONE;
    size_t type_column = 0;
    size_t master_column = 0;
    for (const std::string &line : lines) {
        size_t length;
        if (is_empty_line(line)) {
            section = SECTION_NONE;
        } else if (contains(line, "Sharename") && contains(line, "Type")) {
            section = SECTION_SHARES;
            type_column = line.find("Type");
        } else if (contains(line, "Server") && contains(line, "Comment")) {
            section = SECTION_SERVERS;
        } else if (contains(line, "Workgroup") && contains(line, "Master")) {
            section = SECTION_WORKGROUPS;
            master_column = line.find("Master");
        } else if (!is_dash_line(line) && section == SECTION_SHARES && contains(line, "Disk")) {
            size_t start = word_at(line, 0, &length);
            // A name with blanks reaches up to the Type column.
            if (type_column > start + length) {
                // With Type at column 16 and a line "My Docs         Disk", the first word gives
                // length 2; going back from column 16 over the blanks gives end 7, so the whole
                // "My Docs" is linked.
                size_t end = std::min(type_column, line.size());
                while (end > start && is_blank(line[end - 1])) end--;
                length = std::max(length, end - start);
            }
            // The address is relative to the server being listed. The closing slash makes it a
            // directory at once and saves the redirect that a bare share would cause.
            page->add_line_with_link(line, start, length, "/" + line.substr(start, length) + "/");
            page->add("\n");
            continue;
        } else if (!is_dash_line(line) && section == SECTION_SERVERS) {
            size_t start = word_at(line, 0, &length);
            page->add_line_with_link(line, start, length, "smb://" + line.substr(start, length) + "/");
            page->add("\n");
            continue;
        } else if (!is_dash_line(line) && section == SECTION_WORKGROUPS) {
            size_t start;
            // The column of the heading is trusted only if a word begins there. The test for a
            // nonzero column also keeps the next index from going below 0.
            if (master_column < line.size() && master_column && !is_blank(line[master_column]) &&
                is_blank(line[master_column - 1])) {
                start = word_at(line, master_column, &length);
            } else {
                // The columns do not line up, so the second word of the line is taken as the
                // master. The link leads to that machine, not to the workgroup.
                size_t first = word_at(line, 0, &length);
                start = word_at(line, first + length, &length);
            }
            page->add_line_with_link(line, start, length, "smb://" + line.substr(start, length) + "/");
            page->add("\n");
            continue;
        }
        page->add_text(line);
        page->add("\n");
    }
}

void add_smbclient_directory_lines(html_page *page, const std::vector<std::string> &lines)
{
    for (const std::string &line : lines) {
        // An error line ends the listing: it is shown and whatever follows is dropped.
        if (contains(line, "NT_STATUS")) {
            page->add_text(line);
            page->add("\n");
            return;
        }
        // A name starts at column 2 and runs to the first double blank, so single blanks stay part
        // of it. In "  My Docs    D" name_end is 9 and the name has 7 bytes.
        size_t name_end = line.size() > 2 ? line.find("  ", 2) : std::string::npos;
        if (!starts_with(line, "  ") || line[2] == ' ' || name_end == std::string::npos) {
            page->add_text(line);
            page->add("\n");
            continue;
        }
        std::string name = line.substr(2, name_end - 2);
        size_t attributes_length;
        size_t attributes = word_at(line, name_end, &attributes_length);
        bool directory = contains(std::string_view(line).substr(attributes, attributes_length), "D");
        // The "./" keeps a name such as "a:b" from being read as a URL with a scheme; the slash
        // after a directory avoids a redirect.
        page->add_line_with_link(line, 2, name.size(), "./" + name + (directory ? "/" : ""));
        page->add("\n");
    }
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// Where the name begins on an smbc directory line: after a time and a year
// (":MM YYYY "), looked for from the 18th character on; npos when the line has none.
size_t smbc_name_start(std::string_view line)
{
    // The pattern takes nine bytes, so this bound covers the reads up to line[i + 8].
    for (size_t i = 17; i + 9 <= line.size(); i++) {
        if (line[i] != ':' || !is_digit(line[i + 1]) || !is_digit(line[i + 2]) || line[i + 3] != ' ') continue;
        if (!std::all_of(line.begin() + long(i + 4), line.begin() + long(i + 8), is_digit)) continue;
        if (line[i + 8] != ' ') continue;
        int year = std::atoi(std::string(line.substr(i + 4, 4)).c_str());
        // The name starts right behind the nine bytes of ":30 2020 ". The first match wins, so a
        // similar text inside the name itself does no harm.
        if (year >= 1900 && year <= 2999) return i + 9;
    }
    return std::string_view::npos;
}

void add_smbc_directory_lines(html_page *page, const std::vector<std::string> &lines)
{
    for (const std::string &line : lines) {
        size_t start = smbc_name_start(line);
        if (start == std::string::npos) {
            page->add_text(line);
            page->add("\n");
            continue;
        }
        bool directory = line.size() > 4 && line[4] == 'D';
        // The name is the whole rest of the line, blanks included.
        std::string name = line.substr(start);
        page->add_line_with_link(line, start, name.size(), "./" + name + (directory ? "/" : ""));
        page->add("\n");
    }
}

// Builds the page, stores it as the complete cache entry of the URL and ends the connection. A
// file request that delivered no bytes also gets here; its text is shown line by line without
// links.
void store_listing(connection *c, smb_request_state *st, std::string_view text)
{
    html_page page;
    gstr_init(&page.text, &page.length);
    page.add("<html><head><title>");
    // The title leaves out any POST data that follows the mark in the URL.
    const char *post = strchr(c->url, URL_POST_MARK);
    int url_length = post ? int(post - c->url) : int(strlen(c->url));
    append_converted_text(&page.text, &page.length, c->url, url_length, CONVERT_URL_DECODED_HTML);
    page.add("</title></head><body><pre>");
    std::vector<std::string> lines = split_lines(text);
    if (st->kind == SMB_KIND_SERVER_LIST) {
        if (st->client == SMB_CLIENT_SMBC) rearrange_smbc_list(&lines);
        add_server_list_lines(&page, lines);
    } else if (st->kind == SMB_KIND_DIRECTORY && st->client == SMB_CLIENT_SMBCLIENT) {
        add_smbclient_directory_lines(&page, lines);
    } else if (st->kind == SMB_KIND_DIRECTORY) {
        add_smbc_directory_lines(&page, lines);
    } else {
        for (const std::string &line : lines) {
            page.add_text(line);
            page.add("\n");
        }
    }

    cache_entry *entry;
    find_or_create_cache_entry(c->url, &entry);
    c->cache = entry;
    if (entry->redirect) mem_free(entry->redirect);
    // The entry may have served as a redirect in an earlier load; left in place, it would lead
    // away from the listing.
    entry->redirect = nullptr;
    // A head made afresh: one kept from an earlier load would gather the line twice.
    if (entry->head) mem_free(entry->head);
    entry->head = dup_string("\r\n");
    heap_str_append(&entry->head, LISTING_TYPE_LINE);
    store_cache_fragment(entry, 0, reinterpret_cast<unsigned char *>(page.text), std::uint64_t(page.length));
    // An earlier, longer copy may still have bytes beyond the new page, so the entry is cut at the
    // page's length.
    cut_cache_entry_at(entry, std::uint64_t(page.length), 1);
    entry->length = std::uint64_t(page.length);
    entry->incomplete = 0;
    c->received = std::uint64_t(page.length);
    mem_free(page.text);
    end_request(c, CS_OK);
}

// The client's output is over: a file, a moved-on client, a redirect or a listing.
void finish_request(connection *c)
{
    smb_request_state *st = request_state(c);
    // Both outputs ended, so the client is over and may already be reaped: its pid
    // could belong to another process by now and must not be signalled.
    c->child_pid = 0;
    // The position is nonzero only when file bytes arrived on the data pipe; the collected text
    // then plays no part in the result.
    if (c->position) {
        cut_cache_entry_at(c->cache, c->position, 1);
        c->cache->length = c->position;
        c->cache->incomplete = 0;
        return end_request(c, CS_OK);
    }
    std::string text(st->text, size_t(st->text_length));
    // Gives the text a final newline if it lacks one, so the comparison below and skip_line can
    // count on it.
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    if (text == std::string(NOT_FOUND_MESSAGE) + "\n") {
        close_connection_socket(&c->socket);
        close_connection_socket(&c->data_socket);
        set_connection_state(c, CS_NO_SMB_CLIENT);
        // With client 0 missing, preferred_smb_client becomes 1 and the restarted smb_fetch runs
        // smbc. If that is missing too, 1 + 1 reaches the count of 2: the load fails, and the next
        // one begins with smbclient again.
        if (st->client + 1 >= SMB_CLIENT_COUNT) {
            preferred_smb_client = 0;
            return kill_connection(c);
        }
        preferred_smb_client = st->client + 1;
        // restart_connection counts a try, and this takes it back beforehand.
        c->tries--;   // trying the next client is no retry
        return restart_connection(c);
    }
    std::string_view rest = text;
    bool failed = false;
    if (st->client == SMB_CLIENT_SMBC) {
        // find returns npos when there is no newline, and npos + 1 wraps to 0, so nothing would be
        // removed.
        auto skip_line = [&rest] { rest.remove_prefix(std::min(rest.find('\n') + 1, rest.size())); };
        if (starts_with(rest, "ServerName")) {
            skip_line();
            if (starts_with(rest, "Logged")) skip_line();
        }
        failed = contains(rest, "ERR");
    } else {
        failed = contains(rest, "NT_STATUS_FILE_IS_A_DIRECTORY") || contains(rest, "NT_STATUS_ACCESS_DENIED") ||
                 contains(rest, "ERRbadfile");
    }
    size_t url_length = strlen(c->url);
    char last = url_length ? c->url[url_length - 1] : 0;
    // A failed file request may have named a directory, so it is asked for again with a slash. A
    // URL that already ends in one is not redirected, which keeps this from repeating.
    if (st->kind == SMB_KIND_FILE && last != '/' && last != '\\' && failed) return redirect_to_slash(c);
    store_listing(c, st, rest);
}

// The pipes may end in either order, and text can still arrive after the last file byte. So the
// first end is only noted, and the second one finishes the request, after which c may be gone.
void pipe_ended(connection *c, int *pipe_field)
{
    close_connection_socket(pipe_field);
    smb_request_state *st = request_state(c);
    if (!st->first_pipe_ended) {
        st->first_pipe_ended = 1;
        return;
    }
    finish_request(c);
}

// Reads one piece of the pipe; its length, 0 at its end, -1 when nothing is there yet
// (or after the connection was restarted on an error).
int read_pipe(connection *c, int fd, char *buffer, int size)
{
    ssize_t got;
    do got = read(fd, buffer, size_t(size));
    while (got < 0 && errno == EINTR);
    if (got >= 0) return int(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    // c may be freed or launched again from here on; the -1 tells the callers to return without
    // touching it.
    restart_with_state(c, -errno);
    return -1;
}

// The upper limit must not exceed the buffer in read_data_pipe, which is read into with this size.
int piece_size() { return std::clamp(cache_page_size, 512, 65536); }

void read_text(connection *c, int *pipe_field)
{
    smb_request_state *st = request_state(c);
    int size = piece_size();
    if (st->text_capacity - st->text_length < size) {
        int wanted = st->text_length + size;
        // Rounds up to whole pieces, with room for one more read. With 5000 bytes held and pieces
        // of 4096, wanted is 9096 and 9096 / 4096 + 1 = 3 pieces, or 12288 bytes.
        int capacity = array_size(wanted / size + 1, size);
        st = static_cast<smb_request_state *>(
            mem_realloc(st, int(sizeof(smb_request_state)) + capacity));
        st->text_capacity = capacity;
        // The block may have moved, so the connection must get the new address before anything
        // else uses or frees it.
        c->protocol_data = st;
    }
    int got = read_pipe(c, *pipe_field, st->text + st->text_length, size);
    if (got < 0) return;
    set_connection_timeout(c);
    if (!got) return pipe_ended(c, pipe_field);
    st->text_length += got;
    // Listings stay at position 0 and so always return here; their text is kept whole for
    // finish_request. Past this point a file is being transferred.
    if (!c->position) return set_connection_state(c, CS_GETTING_HEADERS);
    if (st->client != SMB_CLIENT_SMBC || st->text_length < 8) return;
    // Only smbc's progress lines are parsed. What was used is dropped, and an unfinished line
    // stays at the front until the next read completes it.
    int used = smb_read_progress_lines(st->text, st->text_length, c->position, &c->expected_length);
    memmove(st->text, st->text + used, size_t(st->text_length - used));
    st->text_length -= used;
}

void read_text_pipe(void *data)
{
    auto *c = static_cast<connection *>(data);
    read_text(c, &c->data_socket);
}

void read_data_pipe(void *data)
{
    auto *c = static_cast<connection *>(data);
    // For a listing the client's output goes to the text pipe, so this pipe brings no client data,
    // just the end that pipe_ended counts.
    if (request_state(c)->kind != SMB_KIND_FILE) return read_text(c, &c->socket);
    char buffer[65536];
    int got = read_pipe(c, c->socket, buffer, piece_size());
    if (got < 0) return;
    set_connection_timeout(c);
    if (!got) return pipe_ended(c, &c->socket);
    // Checked before the piece is stored, as lengths such as expected_length are signed 64-bit
    // numbers.
    if (c->position + std::uint64_t(got) > std::uint64_t(INT64_MAX)) return kill_with_state(c, CS_TOO_LARGE_FILE);
    // The entry is fetched with the first bytes and not earlier, so a request that fails without
    // data leaves the cached copy alone. The old head and redirect belong to an earlier load.
    if (!c->position) {
        cache_entry *entry;
        find_or_create_cache_entry(c->url, &entry);
        c->cache = entry;
        if (entry->head) mem_free(entry->head);
        entry->head = dup_string("");
        if (entry->redirect) mem_free(entry->redirect);
        entry->redirect = nullptr;
    }
    if (store_cache_fragment(c->cache, c->position, reinterpret_cast<unsigned char *>(buffer), std::uint64_t(got)))
        c->tries = 0;
    // Moves on only after the store above, which needs the old position as its offset.
    c->position += std::uint64_t(got);
    c->received += std::uint64_t(got);
    set_connection_state(c, CS_TRANSFERRING);
}

// 0 with the request's parts in *t, else the state that refuses it.
int read_target(const char *url, int client, smb_target *t)
{
    const char *user, *password, *host, *port, *data;
    int user_length, password_length, host_length, port_length, data_length;
    if (split_url_parts(url, nullptr, &user, &user_length, &password, &password_length, &host, &host_length, &port,
                        &port_length, &data, &data_length, nullptr) ||
        !host_length)
        return CS_INTERNAL_ERROR;
    t->host.assign(host, size_t(host_length));
    t->port.assign(port ? port : "", size_t(port_length));
    t->user = decode_escapes(user, user_length);
    t->has_password = password != nullptr;
    t->password = decode_escapes(password, password_length);
    std::string decoded = decode_escapes(data, data_length);
    // Each of these would change the client's command or its meaning.
    if (decoded[0] == ';' || contains(decoded, ";") || has_control_character(decoded)) return CS_BAD_URL;
    // A quote would end the name in smbclient's get command; smbc_arguments escapes it instead, so
    // smbc may have it.
    if (client == SMB_CLIENT_SMBCLIENT && contains(decoded, "\"")) return CS_BAD_URL;
    // smbc takes its target as a bare argument: it must not read as an option.
    if (client == SMB_CLIENT_SMBC && (starts_with(t->user, "-") || (t->user.empty() && starts_with(t->host, "-"))))
        return CS_BAD_URL;
    size_t slash = decoded.find('/');
    // "s" gives a share alone, "s/" a share with an empty path, and "s/a/b" the share "s" with the
    // path "a/b". Only the first sets share_only.
    t->has_share = !decoded.empty();
    t->share = decoded.substr(0, slash);
    t->share_only = t->has_share && slash == std::string::npos;
    if (slash != std::string::npos) t->path = decoded.substr(slash + 1);
    return 0;
}

// An empty path counts as a directory because smb_fetch has already redirected a share without its
// slash.
int request_kind(const smb_target &t)
{
    if (!t.has_share) return SMB_KIND_SERVER_LIST;
    if (t.path.empty() || t.path.back() == '/' || t.path.back() == '\\') return SMB_KIND_DIRECTORY;
    return SMB_KIND_FILE;
}

void close_pair(int fds[2])
{
    close(fds[0]);
    close(fds[1]);
}

}  // namespace

// Refusals and the redirect come before any pipe or process exists, so those exits have nothing to
// clean up.
void smb_fetch(connection *c)
{
    int client = preferred_smb_client;
    smb_target t;
    if (int refused = read_target(c->url, client, &t)) return kill_with_state(c, refused);
    if (t.share_only) return redirect_to_slash(c);
    int kind = request_kind(t);

    argument_list args;
    if (client == SMB_CLIENT_SMBCLIENT)
        smbclient_arguments(t, kind, &args);
    else if (client == SMB_CLIENT_SMBC)
        smbc_arguments(t, kind, &args);
    else
        report_internal_error("unsuported smb client");
    // Built before the fork, so that the child has its arguments ready; args must stay alive and
    // unchanged until then.
    std::vector<char *> argv = args.argv();

    int data_pipe[2], text_pipe[2];
    if (make_pipe(data_pipe)) return kill_with_state(c, -errno);
    if (make_pipe(text_pipe)) {
        // Saved first, because the close calls may overwrite errno.
        int pipe_error = errno;
        close_pair(data_pipe);
        return kill_with_state(c, -pipe_error);
    }
    // The event loop watches descriptors below FD_SETSIZE only.
    if (data_pipe[0] >= FD_SETSIZE || text_pipe[0] >= FD_SETSIZE) {
        close_pair(data_pipe);
        close_pair(text_pipe);
        return kill_with_state(c, -EMFILE);
    }
    // Each run of the client delivers the file from its start, so a restarted load cannot go on
    // from its old position.
    c->position = 0;
    pid_t pid = fork();
    if (pid < 0) {
        int fork_error = errno;
        close_pair(data_pipe);
        close_pair(text_pipe);
        return restart_with_state(c, -fork_error);
    }
    if (!pid) run_client(kind == SMB_KIND_FILE ? data_pipe[1] : text_pipe[1], text_pipe[1], argv.data(), t);
    // The parent must give up its write ends: while it held them, the pipes would never report
    // their end and the request would not finish.
    close(data_pipe[1]);
    close(text_pipe[1]);
    // A handler may find nothing to read; read_pipe then gets EAGAIN where a blocking read would
    // stall the whole event loop.
    for (int fd : {data_pipe[0], text_pipe[0]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

    auto *st = static_cast<smb_request_state *>(alloc_zeroed(int(sizeof(smb_request_state))));
    st->client = client;
    st->kind = kind;
    c->protocol_data = st;
    c->child_pid = pid;
    c->socket = data_pipe[0];
    c->data_socket = text_pipe[0];
    set_handlers(c->socket, read_data_pipe, nullptr, nullptr, c);
    set_handlers(c->data_socket, read_text_pipe, nullptr, nullptr, c);
    set_connection_timeout(c);
    set_connection_state(c, CS_MAKING_CONNECTION);
}

namespace {

// Incomplete means that more text may still complete the line; no match means that it never will.
// Both are negative and so distinct from an end position or the 0 of read_size.
constexpr int PROGRESS_INCOMPLETE = -2;
constexpr int PROGRESS_NO_MATCH = -1;

// A size at text[*at..length): optional blanks or tabs, a number with an optional
// fraction (of which six digits count), and a unit letter B, K, M or G.
int read_size(const char *text, int length, int *at, std::uint64_t *size)
{
    int i = *at;
    while (i < length && is_blank(text[i])) i++;
    std::uint64_t whole = 0;
    int digits = 0;
    for (; i < length && is_digit(text[i]); i++, digits++)
        whole = std::min<std::uint64_t>(whole * 10 + std::uint64_t(text[i] - '0'), std::uint64_t(1) << 40);
    // "1.5M" gives whole 1, fraction 5 and scale 10: 1048576 + 5 * 1048576 / 10 = 1572864.
    std::uint64_t fraction = 0;
    std::uint64_t scale = 1;
    if (i < length && text[i] == '.') {
        for (i++; i < length && is_digit(text[i]); i++, digits++) {
            // Digits past the sixth are skipped but still consumed. Six digits times the largest
            // unit stay near 10 to the 15th, well within 64 bits.
            if (scale >= 1000000) continue;
            fraction = fraction * 10 + std::uint64_t(text[i] - '0');
            scale *= 10;
        }
    }
    // Tested before the digit count, since the text may simply have been cut here, before the
    // number or its unit.
    if (i >= length) return PROGRESS_INCOMPLETE;
    if (!digits) return PROGRESS_NO_MATCH;
    std::uint64_t unit;
    switch (text[i] | 0x20) {
    case 'b': unit = 1; break;
    case 'k': unit = 1024; break;
    case 'm': unit = 1048576; break;
    case 'g': unit = 1073741824; break;
    default: return PROGRESS_NO_MATCH;
    }
    *size = whole * unit + fraction * unit / scale;
    *at = i + 1;
    return 0;
}

// One progress line starting at text[start] (after its line start): the end of the line's
// match, or PROGRESS_INCOMPLETE / PROGRESS_NO_MATCH.
int read_progress_line(const char *text, int length, int start, std::uint64_t *size)
{
    // " 45% [==> ] 1.5M/3M" matches and gives 3 * 1048576 = 3145728: the first size is read merely
    // to get past it, the second is the total.
    int i = start;
    if (length - i < 6) return PROGRESS_INCOMPLETE;
    bool digit_seen = false;
    // The percentage is right-aligned in three columns: "  5", " 45" and "100" pass, while a blank
    // after a digit does not.
    for (int k = 0; k < 3; k++, i++) {
        if (is_digit(text[i])) digit_seen = true;
        else if (text[i] != ' ' || digit_seen) return PROGRESS_NO_MATCH;
    }
    if (!digit_seen || text[i] != '%' || text[i + 1] != ' ' || text[i + 2] != '[') return PROGRESS_NO_MATCH;
    for (i += 3; i < length && text[i] != ']'; i++)
        if (text[i] == '\r' || text[i] == '\n') return PROGRESS_NO_MATCH;
    if (i >= length) return PROGRESS_INCOMPLETE;
    i++;
    std::uint64_t first;
    if (int r = read_size(text, length, &i, &first)) return r;
    while (i < length && is_blank(text[i])) i++;
    if (i >= length) return PROGRESS_INCOMPLETE;
    if (text[i++] != '/') return PROGRESS_NO_MATCH;
    if (int r = read_size(text, length, &i, size)) return r;
    return i;
}

}  // namespace

// Returns how many bytes the caller may drop. *expected_length takes the total of the last
// complete progress line and stays as it was when there is none.
int smb_read_progress_lines(const char *text, int length, std::uint64_t position, std::int64_t *expected_length)
{
    int used = 0;
    for (int i = 0; i < length; i++) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        std::uint64_t size;
        int end = read_progress_line(text, length, i + 1, &size);
        // Stops without counting this line as used, so that its line break and beginning are still
        // there when more text arrives.
        if (end == PROGRESS_INCOMPLETE) break;
        if (end == PROGRESS_NO_MATCH) continue;
        // The client prints a rounded total that the received bytes can pass: with "2K" and
        // position 3000 the result is 3000, not 2048.
        std::uint64_t larger = std::min<std::uint64_t>(std::max(size, position), std::uint64_t(INT64_MAX));
        *expected_length = std::int64_t(larger);
        used = end;
        // The loop's increment brings i back to end, so a line break standing right there still
        // starts the next line.
        i = end - 1;
    }
    return used;
}
