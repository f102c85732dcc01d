/* The code of the commands a short command never runs (watch, run and its scripts, the service
   behind serve, the line test), of what only a failure or a script runs (the describers of a
   card call's result, the script's readiness check), of the form files the tool never reads,
   and of the drivers only some options use (remote cards and their Modbus library, the call
   trace), in a section of its own after the program's .text, added to
   the linker's own script (INSERT), so that the pages the kernel maps around each page a short
   command runs hold code it runs.
   A file named here must have no static initializer (it would run at every start) and must not
   be the first to define code the start-up path shares with it: the archive's order makes the
   start-up files define that (cli/CMakeLists.txt). serve_command.cpp has an initializer (the
   argument parser's validators) and is not named. */
/* The loader of the card library runs only when no simulation is asked for: after the code both
   start paths run, so that a start on simulated cards does not map it and one on the library
   maps it as one piece. */
SECTIONS
{
  .text.card_library :
  {
    *libzoda_drivers*.a:qlib_loader.cpp.o(.text .text.*)
  }
}
INSERT AFTER .text;

SECTIONS
{
  .text.cold_commands :
  {
    *libzoda_cli.a:watch.cpp.o(.text .text.*)
    *libzoda_cli.a:recording.cpp.o(.text .text.*)
    *libzoda_cli.a:run_command.cpp.o(.text .text.*)
    *libzoda_cli.a:script_*.cpp.o(.text .text.*)
    *libzoda_service.a:*(.text .text.*)
    *libzoda_drivers*.a:remote_cards.cpp.o(.text .text.*)
    *libzoda_drivers*.a:modbus_library.cpp.o(.text .text.*)
    *libzoda_drivers*.a:tracing_driver.cpp.o(.text .text.*)
    *libzoda_controller*.a:line_test.cpp.o(.text .text.*)
    *libzoda_controller*.a:card_result.cpp.o(.text .text.*)
    *libzoda_controller*.a:card_state.cpp.o(.text .text.*)
    *libzoda_platform*.a:properties.cpp.o(.text .text.*)
  }
}
INSERT AFTER .text.card_library;
