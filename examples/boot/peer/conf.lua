function love.conf(t)
  t.window.width, t.window.height = 960, 640
  t.window.vsync = 0
end
