// tests/support/pane_colours.h: a tmux pane's cells with the colours and reverse video
// they are drawn in, read back from capture-pane -e.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/tmux_pane.h"

// One cell as shown: its character, its colours as seen (-1 for the default; reverse
// video already applied) and whether it is drawn in reverse video.
struct shown_cell {
    std::string text;
    int foreground, background;
    bool reverse;
};

// The SGR state capture-pane -e carries from one row to the next.
struct sgr_state {
    int foreground = -1, background = -1;
    bool reverse = false;
};

inline void apply_sgr(const std::string &parameters, sgr_state &state)
{
    std::string list = parameters.empty() ? "0" : parameters;
    for (size_t at = 0; at <= list.size();) {
        size_t next = list.find(';', at);
        if (next == std::string::npos) next = list.size();
        int code = atoi(list.substr(at, next - at).c_str());
        if (code == 0) state = sgr_state{};
        else if (code >= 30 && code <= 37) state.foreground = code - 30;
        else if (code == 39) state.foreground = -1;
        else if (code >= 40 && code <= 47) state.background = code - 40;
        else if (code == 49) state.background = -1;
        else if (code == 7) state.reverse = true;
        else if (code == 27) state.reverse = false;
        at = next + 1;
    }
}

// The cells of one row of capture-pane -e output, UTF-8 characters one cell each.
inline std::vector<shown_cell> cells_of(const std::string &row, sgr_state &state)
{
    std::vector<shown_cell> cells;
    for (size_t i = 0; i < row.size();) {
        if (row[i] == '\x1b' && i + 1 < row.size() && row[i + 1] == '[') {
            size_t end = row.find_first_of("@ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", i + 2);
            if (end == std::string::npos) break;
            if (row[end] == 'm') apply_sgr(row.substr(i + 2, end - i - 2), state);
            i = end + 1;
            continue;
        }
        size_t length = 1;
        unsigned char lead = static_cast<unsigned char>(row[i]);
        if (lead >= 0xf0) length = 4;
        else if (lead >= 0xe0) length = 3;
        else if (lead >= 0xc0) length = 2;
        bool r = state.reverse;
        cells.push_back({row.substr(i, length), r ? state.background : state.foreground,
                         r ? state.foreground : state.background, r});
        i += length;
    }
    return cells;
}

// The rows of the pane "t" with their colours.
inline std::vector<std::vector<shown_cell>> coloured_rows(tmux_pane &pane)
{
    std::vector<std::vector<shown_cell>> rows;
    std::string screen = pane.tmux("capture-pane -p -e -t t");
    sgr_state state;
    for (size_t at = 0; at < screen.size();) {
        size_t end = screen.find('\n', at);
        if (end == std::string::npos) end = screen.size();
        rows.push_back(cells_of(screen.substr(at, end - at), state));
        at = end + 1;
    }
    return rows;
}

inline std::string text_of(const std::vector<shown_cell> &cells)
{
    std::string text;
    for (const shown_cell &c : cells) text += c.text;
    return text;
}

// The cells showing the first occurrence of word on the pane, empty when none does.
inline std::vector<shown_cell> cells_showing(tmux_pane &pane, const std::string &word)
{
    for (const std::vector<shown_cell> &cells : coloured_rows(pane)) {
        std::string text = text_of(cells);
        size_t byte = text.find(word);
        if (byte == std::string::npos) continue;
        size_t start = 0;
        for (size_t bytes = 0; bytes < byte; start++) bytes += cells[start].text.size();
        std::vector<shown_cell> found;
        for (size_t bytes = 0; bytes < word.size() && start < cells.size(); start++) {
            bytes += cells[start].text.size();
            found.push_back(cells[start]);
        }
        return found;
    }
    return {};
}
