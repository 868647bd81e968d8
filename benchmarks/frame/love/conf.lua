function love.conf(t)
  t.window.width, t.window.height = 960, 640
  t.window.vsync = 0
  -- Sound only for the case that plays it.
  local sound = os.getenv("CASE") == "sound"
  t.modules.audio, t.modules.sound = sound, sound
  t.modules.joystick, t.modules.physics = false, false
end
