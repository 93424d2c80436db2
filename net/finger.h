// net/finger.h: "finger" URLs: one query line, then everything the server sends until
// it closes, stored without a head.
#pragma once

struct connection;

// The fetch handler of "finger".
void finger_fetch(connection *conn);
