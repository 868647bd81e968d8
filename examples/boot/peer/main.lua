function love.load()
  love.event.quit(0)
end
