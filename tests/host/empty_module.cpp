// A shared library that loads but is no PLC module: it has none of the names a host looks for.
extern "C" __attribute__((visibility("default"))) int not_a_plc_module() {
    return 0;
}
