#pragma once

// Keeping passwords out of what the tool shows and stores.

#include <string>
#include <string_view>

namespace vark::pg {

/// `text` without any password it holds: a connection string's
/// `password=...` keyword (any letter case, spaces around "=", the value
/// quoted or not) and a URI's password ("postgresql://user:secret@host",
/// "?password=secret"); works on whole messages as well as on connection
/// strings, and keeps everything else as it is. Every text that may quote a
/// data source (a message, a log line, a record) goes through it.
std::string WithoutPassword(std::string_view text);

}  // namespace vark::pg
