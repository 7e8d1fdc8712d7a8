/*
 * Puts the Modbus and device options on the command line and fills IoOptions while it is parsed.
 * Values that need checking go through callbacks, which parse them at once and throw CLI11's
 * ValidationError with the reason; plain file names are stored as given and read later.
 */
#include "host/io/io_options.h"

#include <CLI/CLI.hpp>

#include "host/web_server.h"

namespace host::io {

// The callbacks keep a reference to `options`, so it must outlive the parsing of `app`.
void define_io_options(CLI::App& app, IoOptions& options, CLI::Option* virtual_time) {
    CLI::Option* modbus =
        app.add_option_function<std::string>(
               "--modbus",
               [&options](const std::string& text) {
                   std::string error;
                   if (!parse_listen_address(text, options.modbus_address, options.modbus_port,
                                             error)) {
                       // The rule of the address is the live page's; the option is this one.
                       if (error.starts_with("--http")) error.replace(0, 6, "--modbus");
                       // The shared parser names its own option, so "--http" at the start, six
                       // characters, is replaced first; the user then sees the option that was
                       // typed.
                       throw CLI::ValidationError(error);
                   }
                   // Set only after the address has parsed, since any() takes its presence to mean
                   // that the server is wanted.
                   options.modbus = text;
               },
               "serve the process image over Modbus TCP on PORT of ADDR (default 127.0.0.1; 0: a "
               "free port): the map of README \"I/O\" or of --modbus-map; Modbus has no "
               "authentication; not with --virtual")
            ->type_name("[ADDR:]PORT")
            ->excludes(virtual_time);
    // Each occurrence takes one value, so a word after it is not swallowed as a further network;
    // TakeAll then hands the values of all occurrences to the callback together.
    app.add_option_function<std::vector<std::string>>(
           "--modbus-allow",
           [&options](const std::vector<std::string>& networks) {
               for (const std::string& text : networks) {
                   Cidr cidr;
                   std::string error;
                   if (!parse_cidr(text, cidr, error)) throw CLI::ValidationError(error);
                   // The parsed network and its text are added as a pair, so both lists keep the
                   // same order and length.
                   options.modbus_allow.push_back(cidr);
                   options.modbus_allow_text.push_back(text);
               }
           },
           "accept Modbus clients of this network only (ADDRESS[/PREFIX]); may be repeated")
        ->type_name("CIDR")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->needs(modbus);
    // Not with --virtual either, though only indirectly: it needs --modbus, which excludes it.
    app.add_option("--modbus-map", options.modbus_map,
                   "the Modbus map from a TOML file instead of the default one (README \"I/O\")")
        ->type_name("FILE")
        ->needs(modbus);
    app.add_option(
           "--io", options.io_file,
           "poll the Modbus TCP devices of a TOML file into %I and write %Q to them (README "
           "\"I/O\"); not with --virtual")
        ->type_name("FILE")
        ->excludes(virtual_time);
}

}  // namespace host::io
