// flink-dev settings-save: loads the player's settings as the game does (defaults for anything
// missing) and writes them back to settings.cfg in the per-user data folder, so the file holds
// every key in its full form, ready to edit.
#include "dev_command.h"

#include "app/app_settings.h"
#include "core/log.h"
#include "core/platform.h"

namespace {

int run_settings_save(const std::vector<std::string>& args) {
  using namespace flink;
  if (!args.empty()) {
    log_line("usage: flink-dev settings-save");
    return 2;
  }
  const std::string path = AppSettings::default_path();
  if (!AppSettings::global().save_settings(path)) {
    log_line("[settings] could not write " + path);
    return 1;
  }
  auto text = read_file(path);
  if (!text || *text != AppSettings::global().to_text()) {
    log_line("[settings] could not write " + path);
    return 1;
  }
  log_line("[settings] saved " + path);
  return 0;
}

const flink::dev::DevCommand reg("settings-save", "load the settings as the game does and save them to the user folder",
                                 &run_settings_save);

}  // namespace
