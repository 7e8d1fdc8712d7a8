// Where the live page's token comes from: --http-token, a file that only its owner may read
// (--http-token-file), the environment (QUENBAR_HTTP_TOKEN), or else the token that plc-run
// generated for the directory it runs in, kept there owner-only (kStoredTokenName), so that an
// open page gets back in with it when plc-run is started again there.
#pragma once

#include <string>

namespace host {

inline constexpr const char* kTokenVariable = "QUENBAR_HTTP_TOKEN";
inline constexpr const char* kStoredTokenName = "plc-run.http-token";

// Whether `token` is one the page may carry: 8 to 100 letters, digits or -_.~.
bool valid_token(const std::string& token);
// What a token must be, for messages.
inline constexpr const char* kTokenRule = "8 to 100 letters, digits or -_.~";

// The token in the file at `path` (its first line): false with a message in `error` when it
// cannot be read, is not a regular file of this user that nobody else may read or write, or holds
// no valid token.
bool read_token_file(const std::string& path, std::string& token, std::string& error);

// The token kept in `directory`: the one there when it is a valid token in a regular file of this
// user that nobody else may read; else a new one, written there owner-only (0600). `note` says
// why the one there was not used, or that the new one could not be kept; empty otherwise.
std::string stored_token(const std::string& directory, std::string& note);

}  // namespace host
