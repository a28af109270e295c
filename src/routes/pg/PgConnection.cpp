// The server's connection: connection strings (and the one function that
// takes a password out of them), SQL literals, and a libpq connection.

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <unordered_map>

#include "routes/pg/PgSql.h"
#include "support/SqlText.h"

namespace vark::pg {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool StartsKeyword(std::string_view text, std::size_t at) {
    if (at == 0) {
        return true;
    }
    const char before = text[at - 1];
    return IsSpace(before) || before == ':' || before == '?' || before == '&' || before == '`' ||
           before == '"' || before == '\'' || before == '(' || before == ';' || before == ',';
}

bool IsKeywordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

/// The end of a keyword's value starting at `at`: a quoted value to its
/// closing quote (backslash escapes), in a URI query to the next '&', else
/// to the next blank.
std::size_t ValueEnd(std::string_view text, std::size_t at, bool inQuery) {
    if (at < text.size() && text[at] == '\'') {
        for (std::size_t i = at + 1; i < text.size(); ++i) {
            if (text[i] == '\\') {
                ++i;
            } else if (text[i] == '\'') {
                return i + 1;
            }
        }
        return text.size();
    }
    std::size_t i = at;
    while (i < text.size() && !IsSpace(text[i]) && !(inQuery && text[i] == '&') &&
           text[i] != '\'' && text[i] != '`' && text[i] != '"') {
        ++i;
    }
    return i;
}

/// `text` without the keywords `keys` (keyword=value pairs of a connection
/// string or of a URI query), with one blank or '&' that joined them.
std::string RemoveKeywords(std::string_view text, std::initializer_list<std::string_view> keys) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsKeywordChar(text[i]) && StartsKeyword(text, i)) {
            std::size_t end = i;
            while (end < text.size() && IsKeywordChar(text[end])) {
                ++end;
            }
            const std::string_view key = text.substr(i, end - i);
            std::size_t eq = end;
            while (eq < text.size() && IsSpace(text[eq])) {
                ++eq;
            }
            const bool matches = std::any_of(
                keys.begin(), keys.end(), [&](std::string_view k) { return EqualsNoCase(k, key); });
            if (matches && eq < text.size() && text[eq] == '=') {
                std::size_t value = eq + 1;
                while (value < text.size() && IsSpace(text[value])) {
                    ++value;
                }
                const bool inQuery = i > 0 && (text[i - 1] == '?' || text[i - 1] == '&');
                std::size_t after = ValueEnd(text, value, inQuery);
                if (inQuery && after < text.size() && text[after] == '&') {
                    ++after;  // "?password=x&user=y" keeps "?user=y"
                } else if (!inQuery) {
                    const std::size_t valueEnd = after;
                    while (after < text.size() && IsSpace(text[after])) {
                        ++after;
                    }
                    if (after == valueEnd) {
                        // Nothing follows but an end or a quote: the blank
                        // before the keyword goes instead.
                        while (!out.empty() && IsSpace(out.back())) {
                            out.pop_back();
                        }
                    }
                } else if (!out.empty() && (out.back() == '&')) {
                    out.pop_back();
                }
                i = after;
                continue;
            }
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        out += text[i];
        ++i;
    }
    return out;
}

/// `text` without the password of any postgres URI's user information
/// ("postgresql://user:secret@host" gives "postgresql://user@host").
std::string RemoveUriPasswords(std::string text) {
    for (const std::string_view scheme : {"postgresql://", "postgres://"}) {
        std::size_t from = 0;
        while (true) {
            std::size_t at = std::string::npos;
            for (std::size_t i = from; i + scheme.size() <= text.size(); ++i) {
                if (EqualsNoCase(std::string_view(text).substr(i, scheme.size()), scheme)) {
                    at = i;
                    break;
                }
            }
            if (at == std::string::npos) {
                break;
            }
            const std::size_t start = at + scheme.size();
            std::size_t stop = start;
            while (stop < text.size() && !IsSpace(text[stop]) && text[stop] != '/' &&
                   text[stop] != '?' && text[stop] != '\'' && text[stop] != '"' &&
                   text[stop] != '`') {
                ++stop;
            }
            // The user information ends at the last '@' of the authority.
            const std::size_t atSign = text.rfind('@', stop == 0 ? 0 : stop - 1);
            if (atSign != std::string::npos && atSign >= start && atSign < stop) {
                const std::size_t colon = text.find(':', start);
                if (colon != std::string::npos && colon < atSign) {
                    text.erase(colon, atSign - colon);
                    stop -= atSign - colon;
                }
            }
            from = stop;
        }
    }
    return text;
}

PgFailure PgFailureOf(PGconn* conn, const PGresult* result, const std::string& what,
                      const std::string& safeName) {
    std::string sqlstate;
    std::string message;
    if (result != nullptr) {
        if (const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE)) {
            sqlstate = state;
        }
        if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)) {
            message = primary;
        }
    }
    if (message.empty() && conn != nullptr) {
        message = PQerrorMessage(conn);
    }
    while (!message.empty() && IsSpace(message.back())) {
        message.pop_back();
    }
    std::int32_t number = err::kHostFailure;
    if (sqlstate == "42501") {
        number = err::kPermissionDenied;
    }
    return PgFailure(number, WithoutPassword(what + " (" + safeName + "): " + message), sqlstate);
}

}  // namespace

std::string WithoutPassword(std::string_view text) {
    return RemoveUriPasswords(RemoveKeywords(text, {"password"}));
}

bool IsPostgresConnection(std::string_view path) {
    return (path.size() >= 3 && EqualsNoCase(path.substr(0, 3), "PG:")) ||
           (path.size() >= 11 && EqualsNoCase(path.substr(0, 11), "PostgreSQL:"));
}

std::string LibpqConnectionString(std::string_view gdalConnection) {
    std::string_view rest = gdalConnection;
    if (rest.size() >= 3 && EqualsNoCase(rest.substr(0, 3), "PG:")) {
        rest.remove_prefix(3);
    } else if (rest.size() >= 11 && EqualsNoCase(rest.substr(0, 11), "PostgreSQL:")) {
        rest.remove_prefix(11);
    }
    std::string out =
        RemoveKeywords(rest, {"schemas", "active_schema", "tables", "list_all_tables"});
    while (!out.empty() && IsSpace(out.front())) {
        out.erase(out.begin());
    }
    return out;
}

std::string PgIdentifier(std::string_view name) {
    return QuotedIdentifier(name);
}

std::string PgLiteral(std::string_view text, bool standardStrings) {
    std::string out = standardStrings ? "'" : "E'";
    for (char c : text) {
        out += c;
        if (c == '\'' || (!standardStrings && c == '\\')) {
            out += c;
        }
    }
    return out + "'";
}

std::string PgDouble(double value) {
    std::array<char, 40> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::general, 17);
    return std::string(buffer.data(), result.ptr);
}

// ---------------------------------------------------------------------------
// PgConnection

PgConnection::PgConnection(std::string gdalConnection)
    : m_connInfo(LibpqConnectionString(gdalConnection)),
      m_safeName(WithoutPassword(gdalConnection)) {}

PgConnection::~PgConnection() {
    if (m_conn != nullptr) {
        rollback();
        PQfinish(m_conn);
    }
}

PGconn& PgConnection::connection() {
    if (m_conn != nullptr && PQstatus(m_conn) != CONNECTION_OK && !m_inTransaction) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
    if (m_conn == nullptr) {
        m_conn = PQconnectdb(m_connInfo.c_str());
        if (m_conn == nullptr || PQstatus(m_conn) != CONNECTION_OK) {
            const PgFailure failure = PgFailureOf(m_conn, nullptr, "Cannot connect", m_safeName);
            if (m_conn != nullptr) {
                PQfinish(m_conn);
                m_conn = nullptr;
            }
            throw PgFailure(failure.number(), failure.description(), "");
        }
        PQsetClientEncoding(m_conn, "UTF8");
    }
    return *m_conn;
}

PgResult PgConnection::check(PGresult* raw, const std::string& what) {
    PgResult result(raw);
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        return result;
    }
    const PgFailure failure = PgFailureOf(m_conn, result.get(), what, m_safeName);
    std::string sqlstate = failure.sqlstate();
    if (PQstatus(m_conn) != CONNECTION_OK) {
        sqlstate.clear();  // the connection is gone, whatever the server said last
        m_inTransaction = false;
    }
    throw PgFailure(failure.number(), failure.description(), sqlstate);
}

PgResult PgConnection::exec(const std::string& sql, const std::string& what) {
    PGconn& conn = connection();
    return check(PQexec(&conn, sql.c_str()), what);
}

PgResult PgConnection::execParams(const std::string& sql,
                                  const std::vector<std::optional<std::string>>& params,
                                  const std::vector<bool>& binary, const std::string& what) {
    PGconn& conn = connection();
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (std::size_t i = 0; i < params.size(); ++i) {
        values.push_back(params[i] ? params[i]->data() : nullptr);
        lengths.push_back(params[i] ? static_cast<int>(params[i]->size()) : 0);
        formats.push_back(i < binary.size() && binary[i] ? 1 : 0);
    }
    return check(PQexecParams(&conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                              values.data(), lengths.data(), formats.data(), 0),
                 what);
}

void PgConnection::begin(const std::string& what) {
    exec("BEGIN", what);
    m_inTransaction = true;
}

void PgConnection::commit(const std::string& what) {
    m_inTransaction = false;
    exec("COMMIT", what);
}

void PgConnection::rollback() noexcept {
    if (!m_inTransaction) {
        return;
    }
    m_inTransaction = false;
    if (m_conn != nullptr && PQstatus(m_conn) == CONNECTION_OK) {
        PQclear(PQexec(m_conn, "ROLLBACK"));
    }
}

bool PgConnection::standardStrings() {
    const char* setting = PQparameterStatus(&connection(), "standard_conforming_strings");
    return setting == nullptr || std::string_view(setting) == "on";
}

std::vector<bool> PgConnection::holds(const std::vector<std::string_view>& texts,
                                      const std::string& what) {
    std::vector<bool> held(texts.size(), true);
    // An SQL_ASCII database stores the bytes as they come; every other
    // encoding holds ASCII.
    const char* encoding = PQparameterStatus(&connection(), "server_encoding");
    if (encoding != nullptr && std::string_view(encoding) == "SQL_ASCII") {
        return held;
    }
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (std::any_of(texts[i].begin(), texts[i].end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
            asked.push_back(i);
        }
    }
    if (asked.empty()) {
        return held;
    }
    // The server converts a text parameter from the client's encoding when
    // it receives it: a refusal is untranslatable_character (22P05) or
    // character_not_in_repertoire (22021), before anything is run.
    const auto refused = [](const PgFailure& failure) {
        return failure.sqlstate() == "22P05" || failure.sqlstate() == "22021";
    };
    const std::string savepoint = "vark_texts";
    exec("SAVEPOINT " + savepoint, what);
    const auto ask = [&](std::size_t from, std::size_t to) {
        std::string sql = "SELECT";
        std::vector<std::optional<std::string>> params;
        for (std::size_t i = from; i < to; ++i) {
            sql += (i == from ? " $" : ", $") + std::to_string(i - from + 1) + "::text";
            params.emplace_back(std::string(texts[asked[i]]));
        }
        try {
            execParams(sql, params, {}, what);
            return true;
        } catch (const PgFailure& failure) {
            if (!refused(failure)) {
                throw;
            }
            exec("ROLLBACK TO SAVEPOINT " + savepoint, what);
            return false;
        }
    };
    // All at once first; one by one only when one of them is refused.
    if (!ask(0, asked.size())) {
        for (std::size_t i = 0; i < asked.size(); ++i) {
            held[asked[i]] = ask(i, i + 1);
        }
    }
    exec("RELEASE SAVEPOINT " + savepoint, what);
    return held;
}

}  // namespace vark::pg
