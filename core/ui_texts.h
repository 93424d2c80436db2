// core/ui_texts.h: the registry of interface texts: each text's id name and its English
// words, in id order. Every module adds the texts it shows here and nowhere else; the
// number of texts, the English table and the other languages' tables follow from it.
//
// TEXT(id name, English text)
#pragma once

// Expands the macro passed as TEXT once per entry, top to bottom, so an enum and a string table
// generated from the same list agree index by index. Nothing separates the entries, so the passed
// macro must supply its own comma or other separator. Inserting or moving an entry shifts the
// position of those after it. Every line but the last needs its trailing backslash, and comments
// inside must be block comments, since a line comment would swallow the rest of the joined list.
// Equal words may stand under two ids, as "OK" does for T_OK and T_STATE_OK, and spaces at the
// ends, as in " with ", belong to the text.
#define NORFA_UI_TEXTS(TEXT)                                                              \
    /* Buttons and answers shared by every dialog. */                                     \
    TEXT(T_OK, "OK")                                                                      \
    TEXT(T_CANCEL, "Cancel")                                                              \
    TEXT(T_YES, "Yes")                                                                    \
    TEXT(T_NO, "No")                                                                      \
    TEXT(T_CLOSE, "Close")                                                                \
    /* Dialog field checks. */                                                            \
    TEXT(T_BAD_NUMBER, "Bad number")                                                      \
    TEXT(T_NUMBER_EXPECTED_IN_FIELD, "Number expected in field")                          \
    TEXT(T_NUMBER_OUT_OF_RANGE, "Number out of range")                                    \
    TEXT(T_BAD_STRING, "Bad string")                                                      \
    TEXT(T_EMPTY_STRING_NOT_ALLOWED, "Empty string not allowed")                          \
    /* Configuration files. */                                                            \
    TEXT(T_CONFIG_ERROR, "Config error")                                                  \
    TEXT(T_UNABLE_TO_WRITE_TO_CONFIG_FILE, "Unable to write to config file")              \
    /* Menus and the URL history. */                                                      \
    TEXT(T_GO_TO_URL, "Go to URL")                                                        \
    TEXT(T_NO_HISTORY, "No history")                                                      \
    /* Main menu bar and its menus. */                                                    \
    TEXT(T_FILE, "File")                                                                  \
    TEXT(T_VIEW, "View")                                                                  \
    TEXT(T_DOWNLOADS, "Downloads")                                                        \
    TEXT(T_SETUP, "Setup")                                                                \
    TEXT(T_HELP, "Help")                                                                  \
    TEXT(T_GO_BACK, "Go back")                                                            \
    TEXT(T_HISTORY, "History")                                                            \
    TEXT(T_RELOAD, "Reload")                                                              \
    TEXT(T_SAVE_BOOKMARKS, "Save bookmarks")                                              \
    TEXT(T_SAVE_AS, "Save as")                                                            \
    TEXT(T_SAVE_URL_AS, "Save URL as")                                                    \
    TEXT(T_SAVE_FORMATTED_DOCUMENT, "Save formatted document")                            \
    TEXT(T_KILL_BACKGROUND_CONNECTIONS, "Kill background connections")                    \
    TEXT(T_KILL_ALL_CONNECTIONS, "Kill all connections")                                  \
    TEXT(T_FLUSH_ALL_CACHES, "Flush all caches")                                          \
    TEXT(T_RESOURCE_INFO, "Resource info")                                                \
    TEXT(T_RESIZE_TERMINAL, "Resize terminal")                                            \
    TEXT(T_EXIT, "Exit")                                                                  \
    TEXT(T_FIND_NEXT, "Find next")                                                        \
    TEXT(T_FIND_PREVIOUS, "Find previous")                                                \
    TEXT(T_TOGGLE_HTML_PLAIN, "Toggle html/plain")                                        \
    TEXT(T_DOCUMENT_INFO, "Document info")                                                \
    TEXT(T_FRAME_AT_FULL_SCREEN, "Frame at full-screen")                                  \
    TEXT(T_HTML_OPTIONS, "Html options")                                                  \
    TEXT(T_SAVE_HTML_OPTIONS, "Save html options")                                        \
    TEXT(T_LANGUAGE, "Language")                                                          \
    TEXT(T_CHARACTER_SET, "Character set")                                                \
    TEXT(T_TERMINAL_OPTIONS, "Terminal options")                                          \
    TEXT(T_NETWORK_OPTIONS, "Network options")                                            \
    TEXT(T_MISCELLANEOUS_OPTIONS, "Miscellaneous options")                                \
    TEXT(T_CACHE, "Cache")                                                                \
    TEXT(T_MAIL_AND_TELNET, "Mail and telnet")                                            \
    TEXT(T_SAVE_OPTIONS, "Save options")                                                  \
    TEXT(T_ABOUT, "About")                                                                \
    TEXT(T_KEYS, "Keys")                                                                  \
    TEXT(T_USERS_MANUAL, "User's manual")                                                 \
    TEXT(T_HOME_PAGE, "Home page")                                                        \
    TEXT(T_COPYING, "Copying")                                                            \
    TEXT(T_NO_DOWNLOADS, "No downloads")                                                  \
    TEXT(T_ENTER_URL, "Enter URL")                                                        \
    TEXT(T_SAVE_URL, "Save URL")                                                          \
    TEXT(T_ABOUT_TEXT, "Norfa 2.3\n\nA web browser for small Linux devices, in text mode and on small graphics screens.")\
    TEXT(T_COPYING_TEXT, "Norfa 2.3\n\nThis program is free software; you may redistribute and modify it under the terms of its licence, which comes with the program.")\
    TEXT(T_EXIT_NORFA, "Exit Norfa")                                                      \
    TEXT(T_REALLY_EXIT, "Do you really want to exit Norfa?")                              \
    TEXT(T_REALLY_EXIT_AND_TERMINATE, "Do you really want to exit Norfa (and terminate all downloads)?")\
    TEXT(T_REALLY_CLOSE_WINDOW, "Do you really want to close window?")                    \
    /* The Resources box. */                                                              \
    TEXT(T_RESOURCES, "Resources")                                                        \
    TEXT(T_HANDLES, "handles")                                                            \
    TEXT(T_TIMERS, "timers")                                                              \
    TEXT(T_CONNECTIONS, "Connections")                                                    \
    TEXT(T_CONNECTIONS_LOWER, "connections")                                              \
    TEXT(T_CONNECTING, "connecting")                                                      \
    TEXT(T_TRANSFERRING_LOWER, "transferring")                                            \
    TEXT(T_KEEPALIVE, "keepalive")                                                        \
    TEXT(T_MEMORY_CACHE, "Memory cache")                                                  \
    TEXT(T_BYTES, "bytes")                                                                \
    TEXT(T_FILES, "files")                                                                \
    TEXT(T_LOCKED, "locked")                                                              \
    TEXT(T_LOADING, "loading")                                                            \
    TEXT(T_IMAGE_CACHE, "Image cache")                                                    \
    TEXT(T_IMAGES, "images")                                                              \
    TEXT(T_FONT_CACHE, "Font cache")                                                      \
    TEXT(T_BYTES_MAX, "bytes max.")                                                       \
    TEXT(T_LETTERS, "letters")                                                            \
    TEXT(T_FORMATTED_DOCUMENT_CACHE, "Formatted document cache")                          \
    TEXT(T_DOCUMENTS, "documents")                                                        \
    /* Option dialogs. */                                                                 \
    TEXT(T_NO_FRAMES, "No frames")                                                        \
    TEXT(T_VT100_FRAMES, "VT 100 frames")                                                 \
    TEXT(T_LINUX_FRAMES, "Linux or OS/2 frames")                                          \
    TEXT(T_KOI8R_FRAMES, "KOI8-R frames")                                                 \
    TEXT(T_FREEBSD_FRAMES, "FreeBSD frames")                                              \
    TEXT(T_USE_11M, "Use ^[[11m")                                                         \
    TEXT(T_RESTRICT_FRAMES_IN_CP850_852, "Restrict frames in cp850/852")                  \
    TEXT(T_BLOCK_CURSOR, "Block cursor")                                                  \
    TEXT(T_COLOR, "Color")                                                                \
    TEXT(T_BRAILLE_TERMINAL, "Braille terminal")                                          \
    TEXT(T_MAX_CONNECTIONS, "Max connections")                                            \
    TEXT(T_MAX_CONNECTIONS_TO_ONE_HOST, "Max connections to one host")                    \
    TEXT(T_RETRIES, "Retries (0 - unlimited)")                                            \
    TEXT(T_RECEIVE_TIMEOUT_SEC, "Receive timeout (sec)")                                  \
    TEXT(T_TIMEOUT_WHEN_UNRESTARTABLE, "Timeout when unrestartable")                      \
    TEXT(T_ASYNC_DNS_LOOKUP, "Async DNS lookup")                                          \
    TEXT(T_SET_TIME_OF_DOWNLOADED_FILES, "Set time of downloaded files")                  \
    TEXT(T_PROXIES, "Proxies")                                                            \
    TEXT(T_HTTP_OPTIONS, "HTTP options")                                                  \
    TEXT(T_FTP_OPTIONS, "FTP options")                                                    \
    TEXT(T_HTTP_PROXY, "HTTP proxy (host:port)")                                          \
    TEXT(T_FTP_PROXY, "FTP proxy (host:port)")                                            \
    TEXT(T_SOCKS_PROXY, "Socks4A proxy (user@host:port)")                                 \
    TEXT(T_APPEND_TO_SOCKS_LOOKUPS, "Append text to Socks lookups (for specifying tor exit node)")\
    TEXT(T_ONLY_VIA_PROXIES, "Connect only via proxies or Socks (useful for tor)")        \
    TEXT(T_HTTP_BUG_WORKAROUNDS, "HTTP bug workarounds")                                  \
    TEXT(T_USE_HTTP_10, "Use HTTP/1.0")                                                   \
    TEXT(T_ALLOW_BLACKLIST, "Allow blacklist of buggy servers")                           \
    TEXT(T_BROKEN_302_REDIRECT, "Broken 302 redirect (violates RFC but compatible with Netscape)")\
    TEXT(T_NO_KEEPALIVE_AFTER_POST, "No keepalive connection after POST request (some buggy PHP databases need it)")\
    TEXT(T_NO_ACCEPT_CHARSET, "Do not send Accept-Charset")                               \
    TEXT(T_NO_COMPRESSION, "Do not advertise compression support")                        \
    TEXT(T_RETRY_INTERNAL_ERRORS, "Retry on internal server errors (50x)")                \
    TEXT(T_HEADER_OPTIONS, "Header options")                                              \
    TEXT(T_HTTP_HEADER_OPTIONS, "HTTP header options")                                    \
    TEXT(T_NO_REFERER, "No referer")                                                      \
    TEXT(T_SEND_REQUESTED_URL_AS_REFERER, "Send requested URL as referer")                \
    TEXT(T_FIXED_REFERER, "Fixed referer")                                                \
    TEXT(T_REFERER_ONLY_TO_SAME_SERVER, "Send real referer only to the same server")      \
    TEXT(T_SEND_REAL_REFERER, "Send real referer (normal operation, INSECURE!!!)")        \
    TEXT(T_FIXED_HTTP_REFERER, "Fixed HTTP Referer")                                      \
    TEXT(T_FAKE_USER_AGENT, "Fake User-Agent")                                            \
    TEXT(T_EXTRA_HEADER_STRING, "Extra header string ('\\' means newline)")               \
    TEXT(T_ANONYMOUS_PASSWORD, "Password for anonymous login")                            \
    TEXT(T_USE_PASSIVE_FTP, "Use passive FTP")                                            \
    TEXT(T_USE_FAST_FTP, "Use fast (but RFC-incompatible) FTP")                           \
    TEXT(T_SET_IP_TOS, "Set IP Type Of Service")                                          \
    TEXT(T_CACHE_OPTIONS, "Cache options")                                                \
    TEXT(T_MEMORY_CACHE_SIZE, "Memory cache size (kB)")                                   \
    TEXT(T_NUMBER_OF_FORMATTED_DOCUMENTS, "Number of formatted documents")                \
    TEXT(T_AGGRESSIVE_CACHE, "Aggressive cache")                                          \
    TEXT(T_DISPLAY_TABLES, "Display tables")                                              \
    TEXT(T_DISPLAY_FRAMES, "Display frames")                                              \
    TEXT(T_DISPLAY_LINKS_TO_IMAGES, "Display links to images")                            \
    TEXT(T_DISPLAY_IMAGE_FILENAMES, "Display image filenames")                            \
    TEXT(T_MOVE_BY_COLUMNS_IN_TABLE, "Move by columns in table")                          \
    TEXT(T_LINKS_ARE_NUMBERED, "Links are numbered")                                      \
    TEXT(T_AUTO_REFRESH, "Auto refresh")                                                  \
    TEXT(T_TARGET_IN_NEW_WINDOW, "Allow opening links in new window (target=\"_blank\")") \
    TEXT(T_TEXT_MARGIN, "Text margin")                                                    \
    TEXT(T_DEFAULT_CODEPAGE, "Default codepage")                                          \
    TEXT(T_IGNORE_CHARSET_INFO, "Ignore charset info sent by server")                     \
    TEXT(T_BOOKMARKS_FILE, "Bookmarks file")                                              \
    TEXT(T_BOOKMARKS_ENCODING, "Bookmarks encoding")                                      \
    TEXT(T_MAIL_AND_TELNET_PROGRAMS, "Mail and telnet programs")                          \
    /* Graphics-mode settings. */                                                         \
    TEXT(T_MAIL_TELNET_AND_SHELL_PROGRAMS, "Mail, telnet and shell programs")             \
    TEXT(T_SHELL_PROGRAM, "Shell for executing external commands (% is replaced with command)") \
    TEXT(T_MAIL_TELNET_AND_SHELL, "Mail, telnet and shell")                               \
    TEXT(T_VIDEO_OPTIONS, "Video options")                                                \
    TEXT(T_CALIBRATION, "Calibration")                                                    \
    TEXT(T_VIDEO_OPTIONS_TIP, "Recommended User gamma setting:\n 1.33 for dark room, 1.11 for very dim room, 1 for usual computer workspace lighting, 0.88 for bright environment lighting.") \
    TEXT(T_RED_DISPLAY_GAMMA, "Red display gamma")                                        \
    TEXT(T_GREEN_DISPLAY_GAMMA, "Green display gamma")                                    \
    TEXT(T_BLUE_DISPLAY_GAMMA, "Blue display gamma")                                      \
    TEXT(T_USER_GAMMA, "User gamma")                                                      \
    TEXT(T_ASPECT_RATIO, "Aspect ratio")                                                  \
    TEXT(T_ASPECT_CORRECTION_ON, "Aspect correction on")                                  \
    TEXT(T_DISPLAY_OPTIMIZATION_CRT, "Display optimization for CRT")                      \
    TEXT(T_DISPLAY_OPTIMIZATION_LCD_RGB, "Display optimization for LCD (RGB)")            \
    TEXT(T_DISPLAY_OPTIMIZATION_LCD_BGR, "Display optimization for LCD (BGR)")            \
    TEXT(T_DITHER_LETTERS, "Dither letters")                                              \
    TEXT(T_DITHER_IMAGES, "Dither images")                                                \
    TEXT(T_8_BIT_GAMMA_CORRECTION, "8-bit gamma correction")                              \
    TEXT(T_16_BIT_GAMMA_CORRECTION, "16-bit gamma correction")                            \
    TEXT(T_AUTO_GAMMA_CORRECTION, "Auto gamma correction (according to FPU speed)")       \
    TEXT(T_IMAGE_CACHE_SIZE, "Image cache size (kB)")                                     \
    TEXT(T_DISPLAY_IMAGES, "Display images")                                              \
    TEXT(T_USER_FONT_SIZE, "User font size")                                              \
    TEXT(T_SCALE_ALL_IMAGES_BY, "Scale all images by (%)")                                \
    TEXT(T_AUTOSCALE_SINGLE_IMAGES, "Autoscale single images")                            \
    TEXT(T_MENU_FONT_SIZE, "Menu font size")                                              \
    TEXT(T_ENTER_COLORS_AS_RGB, "Enter colors as sRGB hexadecimal RRGGBB triplets.")      \
    TEXT(T_FOREGROUND_COLOR, "Foreground color")                                          \
    TEXT(T_BACKGROUND_COLOR, "Background color")                                          \
    TEXT(T_SCROLL_BAR_AREA_COLOR, "Scroll-bar area color")                                \
    TEXT(T_SCROLL_BAR_BAR_COLOR, "Scroll-bar bar color")                                  \
    TEXT(T_SCROLL_BAR_FRAME_COLOR, "Scroll-bar frame color")                              \
    TEXT(T_KEYBOARD_CODEPAGE, "Keyboard codepage")                                        \
    TEXT(T_MAIL_PROGRAM, "Mail program (% is replaced with address)")                     \
    TEXT(T_TELNET_PROGRAM, "Telnet program (% is replaced with \"host\" or \"host port\")")\
    TEXT(T_TN3270_PROGRAM, "Tn3270 program (% is replaced with \"host\" or \"host port\")")\
    TEXT(T_MMS_PROGRAM, "MMS program (% is replaced with URL)")                           \
    TEXT(T_MAGNET_PROGRAM, "Magnet program (% is replaced with URL)")                     \
    /* Credentials and decompression. */                                                  \
    TEXT(T_AUTHORIZATION_REQUIRED, "Authorization required")                              \
    TEXT(T_PROXY_AUTHORIZATION_REQUIRED, "Proxy authorization required")                  \
    TEXT(T_ENTER_USERNAME, "Enter username for ")                                         \
    TEXT(T_AT, "at ")                                                                     \
    TEXT(T_USER_ID, "User ID")                                                            \
    TEXT(T_PASSWORD, "Password")                                                          \
    TEXT(T_DECOMPRESSION_ERROR, "Decompression error")                                    \
    TEXT(T_ERROR_DECOMPRESSING, "Error decompressing ")                                   \
    TEXT(T_WITH, " with ")                                                                \
    /* New windows and the shell. */                                                      \
    TEXT(T_OS_SHELL, "OS shell")                                                          \
    TEXT(T_XTERM, "Xterm")                                                                \
    TEXT(T_TWTERM, "Twterm")                                                              \
    TEXT(T_SCREEN, "Screen")                                                              \
    TEXT(T_WINDOW, "Window")                                                              \
    /* The list manager. */                                                               \
    TEXT(T_ADD, "Add")                                                                    \
    TEXT(T_EDIT, "Edit")                                                                  \
    TEXT(T_DELETE, "Delete")                                                              \
    TEXT(T_MOVE, "Move")                                                                  \
    TEXT(T_GOTO, "Goto")                                                                  \
    TEXT(T_INFO, "Info")                                                                  \
    TEXT(T_FOLDER, "Folder")                                                              \
    TEXT(T_SEARCH, "Search")                                                              \
    TEXT(T_UNSELECT_ALL, "Unselect all")                                                  \
    TEXT(T_DELETE_FOLDER, "Delete folder")                                                \
    TEXT(T_ARE_YOU_SURE_TO_DELETE, "Are you sure to delete")                              \
    TEXT(T_NOT_EMPTY_SURE_DELETE, "is not empty. Do you really want to delete it?")       \
    TEXT(T_NO_ITEMS_SELECTED, "No items selected. Nothing to move.")                      \
    TEXT(T_SEARCH_FOR_TEXT, "Search for text")                                            \
    TEXT(T_SEARCH_BACKWARD, "Search backward")                                            \
    TEXT(T_SEARCH_STRING_NOT_FOUND, "Search string not found")                            \
    TEXT(T_NO_PREVIOUS_SEARCH, "No previous search")                                      \
    TEXT(T_BOOKMARKS, "Bookmarks")                                                        \
    /* The list manager's delete question for an empty folder. */                         \
    TEXT(T_FOLDER_IN_QUESTION, "folder")                                                  \
    /* Browser sessions. */                                                              \
    TEXT(T_ERROR, "Error")                                                                \
    TEXT(T_ERROR_LOADING, "Error loading")                                                \
    TEXT(T_WELCOME, "Welcome")                                                            \
    TEXT(T_WELCOME_TO_NORFA, "Welcome to norfa!")                                         \
    TEXT(T_WELCOME_HELP,                                                                  \
         "To display menu, press ESC or click on the top line in window. Select "         \
         "Help->Manual in menu for user's manual.")                                       \
    TEXT(T_CONTENT_TYPE_IS, "Content type is")                                            \
    /* The status line of a session. */                                                   \
    TEXT(T_RECEIVED, "Received")                                                          \
    TEXT(T_OF, "of")                                                                      \
    TEXT(T_AVG, "avg")                                                                    \
    TEXT(T_CUR, "cur")                                                                    \
    /* The page indicator of the title line: "(p2 of 5)". */                             \
    TEXT(T_PAGE_P, "(p")                                                                  \
    TEXT(T_PAGE_OF, " of ")                                                               \
    TEXT(T_PAGE_CLOSE, ")")                                                               \
    /* The document view's keys, link actions and information boxes. */                   \
    TEXT(T_GO_TO_LINK, "Go to link")                                                      \
    TEXT(T_ENTER_LINK_NUMBER, "Enter link number")                                        \
    TEXT(T_FOLLOW_LINK, "Follow link")                                                    \
    TEXT(T_DISPLAY_USEMAP, "Display usemap")                                              \
    TEXT(T_OPEN_IN_NEW_WINDOW, "Open in new window")                                      \
    TEXT(T_VIEW_IMAGE, "View image")                                                      \
    TEXT(T_DOWNLOAD_LINK, "Download link")                                                \
    TEXT(T_DOWNLOAD_IMAGE, "Download image")                                              \
    TEXT(T_COPY_CURRENT_URL, "Copy current URL location")                                 \
    TEXT(T_NEW_WINDOW, "New window")                                                      \
    TEXT(T_NO_LINK_SELECTED, "No link selected")                                          \
    TEXT(T_USEMAP, "Usemap")                                                              \
    TEXT(T_IMAGE, "Image")                                                                \
    TEXT(T_BUTTON, "Button")                                                              \
    TEXT(T_RESET_FORM, "Reset form")                                                      \
    TEXT(T_POST_FORM_TO, "Post form to")                                                  \
    TEXT(T_SUBMIT_FORM_TO, "Submit form to")                                              \
    TEXT(T_TEXT_FIELD, "Text field")                                                      \
    TEXT(T_PASSWORD_FIELD, "Password field")                                              \
    TEXT(T_FILE_UPLOAD, "File upload")                                                    \
    TEXT(T_TEXT_AREA, "Text area")                                                        \
    TEXT(T_CHECKBOX, "Checkbox")                                                          \
    TEXT(T_RADIO_BUTTON, "Radio button")                                                  \
    TEXT(T_SELECT_FIELD, "Select field")                                                  \
    TEXT(T_FIELD_NAME, "name")                                                            \
    TEXT(T_FIELD_VALUE, "value")                                                          \
    TEXT(T_HIT_ENTER_TO, "hit ENTER to")                                                  \
    TEXT(T_SUBMIT_TO, "submit to")                                                        \
    TEXT(T_POST_TO, "post to")                                                            \
    TEXT(T_YOU_ARE_NOWHERE, "You are nowhere!")                                           \
    TEXT(T_HEADER_INFO, "Header info")                                                    \
    TEXT(T_SIZE, "Size")                                                                  \
    TEXT(T_INCOMPLETE, "incomplete")                                                      \
    TEXT(T_CODEPAGE, "Codepage")                                                          \
    TEXT(T_ASSUMED, "assumed")                                                            \
    TEXT(T_IGNORING_SERVER_SETTING, "ignoring server setting")                            \
    TEXT(T_SERVER, "Server")                                                              \
    TEXT(T_DATE, "Date")                                                                  \
    TEXT(T_LAST_MODIFIED, "Last modified")                                                \
    TEXT(T_SSL_CIPHER, "SSL cipher")                                                      \
    TEXT(T_LINK, "Link")                                                                  \
    /* Filling in and sending forms. */                                                   \
    TEXT(T_SUBMIT_FORM, "Submit form")                                                    \
    TEXT(T_SUBMIT_FORM_AND_OPEN_IN_NEW_WINDOW, "Submit form and open in new window")      \
    TEXT(T_SUBMIT_FORM_AND_DOWNLOAD, "Submit form and download")                          \
    TEXT(T_ERROR_WHILE_POSTING_FORM, "Error while posting form")                          \
    TEXT(T_READING_FILES_IS_NOT_ALLOWED, "Reading files is not allowed")                  \
    TEXT(T_COULD_NOT_GET_FILE, "Could not get file")                                      \
    /* Connection states. */                                                              \
    TEXT(T_STATE_OK, "OK")                                                                \
    TEXT(T_UNKNOWN_ERROR, "Unknown error")                                                \
    TEXT(T_WAITING_IN_QUEUE, "Waiting in queue")                                          \
    TEXT(T_LOOKING_UP_HOST, "Looking up host")                                            \
    TEXT(T_MAKING_CONNECTION, "Making connection")                                        \
    TEXT(T_MAKING_SOCKS_CONNECTION, "Making Socks connection")                            \
    TEXT(T_SSL_NEGOTIATION, "SSL negotiation")                                            \
    TEXT(T_REQUEST_SENT, "Request sent")                                                  \
    TEXT(T_LOGGING_IN, "Logging in")                                                      \
    TEXT(T_GETTING_HEADERS, "Getting headers")                                            \
    TEXT(T_SERVER_IS_PROCESSING_REQUEST, "Server is processing request")                  \
    TEXT(T_TRANSFERRING, "Transferring")                                                  \
    TEXT(T_WAITING_FOR_REDIRECT_CONFIRMATION, "Waiting for redirect confirmation")        \
    TEXT(T_INTERRUPTED, "Interrupted")                                                    \
    TEXT(T_SOCKET_EXCEPTION, "Socket exception")                                          \
    TEXT(T_INTERNAL_ERROR, "Internal error")                                              \
    TEXT(T_OUT_OF_MEMORY, "Out of memory")                                                \
    TEXT(T_HOST_NOT_FOUND, "Host not found")                                              \
    TEXT(T_ERROR_WRITING_TO_SOCKET, "Error writing to socket")                            \
    TEXT(T_ERROR_READING_FROM_SOCKET, "Error reading from socket")                        \
    TEXT(T_DATA_MODIFIED, "Data modified")                                                \
    TEXT(T_BAD_URL_SYNTAX, "Bad URL syntax")                                              \
    TEXT(T_RECEIVE_TIMEOUT, "Receive timeout")                                            \
    TEXT(T_REQUEST_MUST_BE_RESTARTED, "Request must be restarted")                        \
    TEXT(T_CANT_GET_SOCKET_STATE, "Can't get socket state")                               \
    TEXT(T_CYCLIC_REDIRECT, "Cyclic redirect")                                            \
    TEXT(T_TOO_LARGE_FILE, "Too large file")                                              \
    TEXT(T_URL_IS_IN_BLOCKLIST, "This URL is in your blocklist")                          \
    TEXT(T_NO_PROXY,                                                                      \
         "No proxy for this connection and connections without proxies are disabled")     \
    TEXT(T_BAD_HTTP_RESPONSE, "Bad HTTP response")                                        \
    TEXT(T_NO_CONTENT, "No content")                                                      \
    TEXT(T_UNKNOWN_FILE_TYPE, "Unknown file type")                                        \
    TEXT(T_ERROR_OPENING_FILE, "Error opening file")                                      \
    TEXT(T_BAD_FTP_RESPONSE, "Bad FTP response")                                          \
    TEXT(T_FTP_SERVICE_UNAVAILABLE, "FTP service unavailable")                            \
    TEXT(T_BAD_FTP_LOGIN, "Bad FTP login")                                                \
    TEXT(T_FTP_PORT_COMMAND_FAILED, "FTP PORT command failed")                            \
    TEXT(T_FILE_NOT_FOUND, "File not found")                                              \
    TEXT(T_FTP_FILE_ERROR, "FTP file error")                                              \
    TEXT(T_SSL_ERROR, "SSL error")                                                        \
    TEXT(T_BAD_SOCKS_VERSION, "Bad Socks version (4a is required)")                       \
    TEXT(T_SOCKS_REJECTED, "Socks connection rejected or failed")                         \
    TEXT(T_SOCKS_NO_IDENTD, "Socks proxy can't connect to identd server")                 \
    TEXT(T_BAD_SOCKS_USERID, "Bad Socks userid")                                          \
    TEXT(T_UNKNOWN_SOCKS_ERROR, "Unknown Socks error")                                    \
    TEXT(T_NO_SMB_CLIENT,                                                                 \
         "No smb client program installed (supported is smbclient or smbc)")              \
    /* Associations and extensions. */                                                    \
    TEXT(T_ASSOCIATIONS, "Associations")                                                  \
    TEXT(T_FILE_EXTENSIONS, "File extensions")                                            \
    TEXT(T_ASSOCIATION, "association")                                                    \
    TEXT(T_EXTENSION, "extension")                                                        \
    TEXT(T_ASSOCIATIONS_ALREADY_IN_USE, "Associations are already in use!")               \
    TEXT(T_EXTENSIONS_ALREADY_IN_USE, "Extensions are already in use!")                   \
    TEXT(T_ASSOCIATIONS_MANAGER, "Associations manager")                                  \
    TEXT(T_EXTENSIONS_MANAGER, "Extensions manager")                                      \
    TEXT(T_DELETE_ASSOCIATION, "Delete association")                                      \
    TEXT(T_DELETE_EXTENSION, "Delete extension")                                          \
    TEXT(T_ADD_ASSOCIATION, "Add association")                                            \
    TEXT(T_EDIT_ASSOCIATION, "Edit association")                                          \
    TEXT(T_ADD_EXTENSION, "Add extension")                                                \
    TEXT(T_EDIT_EXTENSION, "Edit extension")                                              \
    TEXT(T_LABEL, "Label")                                                                \
    TEXT(T_CONTENT_TYPES, "Content-Type(s) (comma-separated)")                            \
    TEXT(T_PROGRAM_PERCENT, "Program ('%' is replaced with file name)")                   \
    TEXT(T_BLOCK_TERMINAL_WHILE_PROGRAM_RUNNING,                                          \
         "Block terminal while program running")                                          \
    TEXT(T_RUN_ON_TERMINAL, "Run on terminal")                                            \
    TEXT(T_RUN_IN_XWINDOW, "Run in X-Window")                                             \
    TEXT(T_ASK_BEFORE_OPENING, "Ask before opening")                                      \
    TEXT(T_ACCEPTS_HTTP_URLS, "Accepts HTTP URLs")                                        \
    TEXT(T_ACCEPTS_FTP_URLS, "Accepts FTP URLs")                                          \
    TEXT(T_EXTENSIONS_COMMA, "Extension(s) (comma-separated)")                            \
    TEXT(T_CONTENT_TYPE, "Content-Type")                                                  \
    /* The image block list. */                                                           \
    TEXT(T_BLOCKED_IMAGES, "Blocked images")                                              \
    TEXT(T_BLOCKED_IMAGES_ALREADY_OPEN, "Blocked images is already open")                 \
    TEXT(T_IMAGE_BLOCKING_MANAGER, "Image blocking manager")                              \
    TEXT(T_REMOVE, "Remove")                                                              \
    TEXT(T_ADD_IMAGE_URL_TO_BLOCK, "Add Image URL to block")                              \
    TEXT(T_EDIT_IMAGE_URL, "Edit Image URL")                                              \
    TEXT(T_IMAGE_URL, "Image URL")                                                        \
    TEXT(T_BLOCK_IMAGE, "Block image")                                                    \
    /* Bookmarks. */                                                                      \
    TEXT(T_BOOKMARK, "bookmark")                                                          \
    TEXT(T_BOOKMARKS_ALREADY_IN_USE, "Bookmarks are already in use!")                     \
    TEXT(T_BOOKMARK_MANAGER, "Bookmark manager")                                          \
    TEXT(T_DELETE_BOOKMARK, "Delete bookmark")                                            \
    TEXT(T_ADD_FOLDER, "Add folder")                                                      \
    TEXT(T_ADD_BOOKMARK, "Add bookmark")                                                  \
    TEXT(T_EDIT_FOLDER, "Edit folder")                                                    \
    TEXT(T_EDIT_BOOKMARK, "Edit bookmark")                                                \
    TEXT(T_NAME, "Name")                                                                  \
    TEXT(T_URL, "URL")                                                                    \
    TEXT(T_SAVE_ERROR, "Save error")                                                      \
    TEXT(T_ERROR_WRITING_TO_FILE, "Error writing to file")                                \
    /* The schemes handed to outside programs. */                                         \
    TEXT(T_NO_PROGRAM, "No program")                                                      \
    TEXT(T_NO_PROGRAM_SPECIFIED_FOR, "No program specified for")                          \
    TEXT(T_BAD_MAILTO_URL, "Bad mailto url")                                              \
    TEXT(T_BAD_TELNET_URL, "Bad telnet url")                                              \
    TEXT(T_BAD_TN3270_URL, "Bad tn3270 url")                                              \
    TEXT(T_MMS_URL_INACCEPTABLE_CHARACTERS, "MMS url contains inacceptable characters")   \
    TEXT(T_KIND_MAIL, "mail")                                                             \
    TEXT(T_KIND_TELNET, "telnet")                                                         \
    TEXT(T_KIND_TN3270, "tn3270")                                                         \
    TEXT(T_KIND_MMS, "mms")                                                               \
    TEXT(T_KIND_MAGNET, "magnet")                                                         \
    /* Downloads. */                                                                      \
    TEXT(T_DOWNLOAD, "Download")                                                          \
    TEXT(T_SAVE_TO_FILE, "Save to file")                                                  \
    TEXT(T_FILE_ALREADY_EXISTS, "File already exists")                                    \
    TEXT(T_ALREADY_EXISTS_AS_ACTIVE_DOWNLOAD, "already exists as an active download.")    \
    TEXT(T_ALREADY_EXISTS, "already exists.")                                             \
    TEXT(T_DO_YOU_WISH_TO_OVERWRITE, "Do you wish to overwrite it?")                      \
    TEXT(T_OVERWRITE, "Overwrite")                                                        \
    TEXT(T_RENAME, "Rename")                                                              \
    TEXT(T_DOWNLOAD_ERROR, "Download error")                                              \
    TEXT(T_COULD_NOT_CREATE_FILE, "Could not create file")                                \
    TEXT(T_COULD_NOT_CREATE_TEMPORARY_FILE, "Could not create temporary file")            \
    TEXT(T_ZERO_RETURNED, "Zero returned")                                                \
    TEXT(T_ERROR_DOWNLOADING, "Error downloading")                                        \
    TEXT(T_BACKGROUND, "Background")                                                      \
    TEXT(T_ABORT, "Abort")                                                                \
    TEXT(T_ABORT_AND_DELETE_FILE, "Abort and delete file")                                \
    TEXT(T_SPEED, "Speed")                                                                \
    TEXT(T_AVERAGE_SPEED, "Average speed")                                                \
    TEXT(T_CURRENT_SPEED, "current speed")                                                \
    TEXT(T_ELAPSED_TIME, "Elapsed time")                                                  \
    TEXT(T_ESTIMATED_TIME, "estimated time")                                              \
    /* The question about a document of unknown type. */                                  \
    TEXT(T_WHAT_TO_DO, "What to do?")                                                     \
    TEXT(T_UNKNOWN_TYPE, "Unknown type")                                                  \
    TEXT(T_OPEN_SAVE_OR_DISPLAY_QUESTION, "Do you want to open, save or display this file?") \
    TEXT(T_OPEN_OR_DISPLAY_QUESTION, "Do you want to open or display this file?")         \
    TEXT(T_SAVE_OR_DISPLAY_QUESTION, "Do you want to save or display this file?")         \
    TEXT(T_DO_YOU_WANT_TO_OPEN_FILE_WITH, "Do you want to open file with")                \
    TEXT(T_SAVE_IT_OR_DISPLAY_IT, "save it or display it?")                               \
    TEXT(T_OPEN_WITH, "Open with")                                                        \
    TEXT(T_OPEN, "Open")                                                                  \
    TEXT(T_SAVE, "Save")                                                                  \
    TEXT(T_DISPLAY, "Display")
