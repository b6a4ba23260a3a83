#pragma once
// The handlers of the command table, by subject. Each is given its arguments already read and
// answers exactly once through its Reply.
#include "command_table.hpp"

namespace velunda_plenko_lib::handlers {

using Handler = void(const Args& args, const CommandServices& services, const Reply& reply);

// The window.
Handler show_main_window;

// Board, library, import folder, settings file and UI switches.
Handler board_load, board_apply, board_arm, board_advance, board_set_locked, library_export,
    export_library_file, library_import, library_import_file, pick_library_file, pick_import_folder,
    list_import_files, get_library_settings, set_library_settings, load_settings, save_settings,
    get_ui_settings;

// Playout, levels, routing, autocue and audio files.
Handler cart_play, cart_stop, cart_stop_all, cart_fade, preload_track, drop_preloaded_tracks,
    set_list_volume, list_audio_outputs, set_list_audio_device, adopt_legacy_playout_default,
    get_audio_settings, get_autocue_settings, set_autocue_settings, is_supported_audio,
    probe_audio_file, write_audio_tags, read_artwork, write_artwork, read_colour, write_colour;

// Remote control settings and the machine identifier.
Handler machine_serial, get_udp_settings, set_udp_settings, get_remote_settings,
    set_remote_settings, get_ws_api_settings, set_ws_api_settings, ws_api_status;

// Version, updates and feedback mail.
Handler app_version, check_update, run_update, send_feedback;

// The pickers of the page and web addresses.
Handler pick_image_file, pick_audio_files, open_url, probe_url;

// Only while driven by the WebDriver.
Handler automation_echo, automation_fail, automation_emit, automation_resize, automation_hide,
    automation_window;

}  // namespace velunda_plenko_lib::handlers
