-- What Ardour's generic controls show for the LV2 version, headless through
-- ardour7-lua and its Dummy backend: the LV2 on a stereo track, running for
-- a moment (the plug-in announces every value once it runs), then each of
-- its controls and the value Ardour holds for it.
--   HOME=$(mktemp -d) LV2_PATH=<folder holding Veltrane.lv2>:/usr/lib/lv2 \
--     ardour7-lua tests/hosting/ardour_lv2_controls.lua <new session folder>
-- Ardour 7.3 prints 0 for every parameter (p0-p18): it does not take the
-- values an LV2 plug-in sends for its patch parameters into its controls.
local folder = arg[1]
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_device_name ("Sine Wave")
AudioEngine:set_sample_rate (48000)
assert (AudioEngine:start (false) == 0)
assert (create_session (folder, "controls", 48000))
local track = Session:new_audio_track (2, 2, nil, 1, "stereo", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local plugin = ARDOUR.LuaAPI.new_plugin (Session, "urn:ulvo:veltrane", ARDOUR.PluginType.LV2, "")
assert (not plugin:isnil ())
assert (track:add_processor_by_index (plugin, 0, nil, true))
track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
ARDOUR.LuaAPI.usleep (1500000)
local auto = plugin:to_automatable ()
for p in auto:all_automatable_params ():iter () do
  local c = auto:automation_control (p, false)
  if not c:isnil () then print ("control", c:name (), c:get_value ()) end
end
close_session ()
