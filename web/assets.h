// The files of the live page, built into the program that serves it (generated from this folder
// by embed.cmake at build time).
#pragma once

#include <span>
#include <string_view>

namespace web {

struct Asset {
    std::string_view path;          // as the page asks for it: "/index.html"
    std::string_view content_type;  // for the Content-Type header
    std::string_view body;
};

// Every file of the page, each once.
std::span<const Asset> assets();

}  // namespace web
