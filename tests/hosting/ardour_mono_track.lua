-- Run by ardour_mono_check.sh through ardour7-lua: a session on the Dummy
-- backend, whose capture ports carry a -18 dBFS sine; a mono track with
-- strict I/O (the mixer's default) and Veltrane on it, listening to its
-- input; prints what the plug-in gets and the track's output peak.
--   ardour7-lua ardour_mono_track.lua <session folder> VST3|LV2
local folder, kind = arg[1], arg[2]
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_device_name ("Sine Wave")
AudioEngine:set_sample_rate (48000)
assert (AudioEngine:start (false) == 0, "the Dummy backend did not start")
assert (create_session (folder, "mono", 48000), "no session")

local track = Session:new_audio_track (1, 2, nil, 1, "mono", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true):front ()
track:set_strict_io (true)
local plugin = kind == "VST3"
    and ARDOUR.LuaAPI.new_plugin (Session, "Veltrane", ARDOUR.PluginType.VST3, "")
    or ARDOUR.LuaAPI.new_plugin (Session, "urn:ulvo:veltrane", ARDOUR.PluginType.LV2, "")
assert (not plugin:isnil (), "Veltrane (" .. kind .. ") not found")
assert (track:add_processor_by_index (plugin, 0, nil, true))
local insert = plugin:to_insert ()
print ("plugin channels in/out", insert:input_streams ():n_audio (), insert:output_streams ():n_audio ())

track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
ARDOUR.LuaAPI.usleep (2000000)
print ("output peak dB", track:peak_meter ():meter_level (0, ARDOUR.MeterType.MeterPeak))
close_session ()
