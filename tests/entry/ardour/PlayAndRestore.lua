-- Drives the VST3 plug-in in Ardour without a window (ardour-lua, dummy audio backend).
-- "create": a bus with the plug-in, a parameter changed, a note played and metered, the session saved;
-- then, in the same process, the session is closed and reopened ("reopen"): the plug-in's module stays
-- loaded, a fresh instance restores the saved state and plays again.
-- "reload": the saved session reopened in a new process, the module loaded afresh.
-- In each phase the parameter must have come back and a note must sound. Prints "PHASE name", then
-- one "CHECK name value" line per measurement, for the shell wrapper.
--
-- The audio engine is started once and never stopped while a session is open: Ardour 7.3 can crash
-- when it is stopped and started again under an open session (its butler thread, still finishing
-- the transport stop, reads the transport master while the restart is rebuilding it, a null
-- pointer; the main thread is then in AudioEngine::start, in Graph::reset_thread_list). That is
-- Ardour's race, not the plug-in's: a VST3 that does nothing but show a thousand parameters
-- crashes there at least as often; one without parameters, or no plug-in at all, does not, as the
-- butler's stop work grows with the number of controls. Closing and reopening the session with the
-- engine left running has not crashed.
local mode, dir = arg[1], arg[2]

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Silence")
backend:set_sample_rate(48000)
backend:set_buffer_size(256)
assert(AudioEngine:start(false) == 0, "the audio engine did not start")

local function play(phase)
  local route, proc
  if phase == "create" then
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
  print("PHASE " .. phase)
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

  if phase == "create" then assert(Session:save_state("", false, false, false, false, false) == 0, "not saved") end
  print("CHECK done")
end

if mode == "create" then
  play("create")
  -- Nothing of the first session may outlive it in the script: the session takes its plug-in with it.
  collectgarbage()
  close_session()
  play("reopen")
else
  play("reload")
end
close_session()
