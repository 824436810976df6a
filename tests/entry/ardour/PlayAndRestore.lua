-- Drives the VST3 plug-in in Ardour without a window (ardour-lua, dummy audio backend).
-- "create": a bus with the plug-in, a parameter changed, a note played and metered, the session saved.
-- "reload": the saved session reopened; the parameter came back through the plug-in's state and a
-- note still sounds. Prints one "CHECK name value" line per measurement for the shell wrapper.
local mode, dir = arg[1], arg[2]

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
backend:set_sample_rate(48000)
backend:set_buffer_size(256)
assert(AudioEngine:start(false) == 0, "the audio engine did not start")

local route, proc
if mode == "create" then
  assert(create_session(dir, "corvanthe", 48000), "no session")
  route = Session:new_audio_route(0, 2, nil, 1, "Synth", ARDOUR.PresentationInfo.Flag.AudioBus,
                                  ARDOUR.PresentationInfo.max_order):front()
  proc = ARDOUR.LuaAPI.new_plugin(Session, "Corvanthe", ARDOUR.PluginType.VST3, "")
  assert(not proc:isnil(), "Ardour does not know the plug-in")
  assert(route:add_processor_by_index(proc, 0, nil, true) == 0, "the plug-in could not be added")
  -- Parameter 2 is the first source's wave: a choice, set to another entry.
  assert(ARDOUR.LuaAPI.set_processor_param(proc, 2, 3), "the parameter could not be set")
else
  assert(load_session(dir, "corvanthe"), "the session did not load")
  route = Session:route_by_name("Synth")
  assert(not route:isnil(), "the bus is missing")
  proc = route:nth_plugin(0)
  assert(not proc:isnil(), "the plug-in is missing")
end
print("CHECK name " .. proc:name())
print("CHECK wave " .. ARDOUR.LuaAPI.get_processor_param(proc, 2))

local meter = route:peak_meter()
ARDOUR.LuaAPI.usleep(300000)
print("CHECK silent " .. meter:meter_level(0, ARDOUR.MeterType.MeterPeak))
local parser = ARDOUR.RawMidiParser()
local insert = proc:to_insert()
for _, b in ipairs({0x90, 60, 100}) do
  if parser:process_byte(b) then
    insert:write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(), parser:midi_buffer())
  end
end
ARDOUR.LuaAPI.usleep(500000)
print("CHECK playing " .. meter:meter_level(0, ARDOUR.MeterType.MeterPeak))

if mode == "create" then assert(Session:save_state("", false, false, false, false, false) == 0, "not saved") end
print("CHECK done")
