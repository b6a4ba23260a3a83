#pragma once
// Commands that exist only while the program is driven by the WebDriver: they let the
// whole-program tests look at the window and make the native side answer late and raise
// events. A normal start never has them.

namespace velunda_plenko_lib {

class Shell;
class CommandTable;

void register_automation_commands(CommandTable& table, Shell& shell);

}  // namespace velunda_plenko_lib
