-- The peer's twin of the frame cases (../content/main/controller.script):
-- CASE "tiles" (the visible tiles of a 256 x 256 map of 32-pixel tiles
-- rebatched each frame under a moving camera), "gui" (2,000 rectangles
-- moving and changing colour, 200 strings printed), "movers" (5,000 tables
-- with an update method, drawn from one SpriteBatch), "sprites" (50,000
-- bouncing sprites), "labels" (1,000 changing strings with DejaVu Sans at
-- 14 px) or "sound" (200 sources stopped and started each frame). After
-- WARMUP seconds it prints the frame rate over FRAMES frames. ASSETS lists
-- the folders (separated by ":") holding the files the cases read.
local CASE = os.getenv("CASE") or "tiles"
local FRAMES = tonumber(os.getenv("FRAMES") or "300")
local WARMUP = tonumber(os.getenv("WARMUP") or "2.5")
local ASSETS = os.getenv("ASSETS") or "."
local WIDTH, HEIGHT = 960, 640

local frame, start, t0, cpu0 = 0, 0, nil, nil
local update, draw

-- The main thread's CPU seconds so far, from the kernel's accounting of the
-- calling thread (nil where it has none).
local function main_thread_seconds()
  local f = io.open("/proc/thread-self/schedstat", "r")
  local ns = f and f:read("*n")
  if f then f:close() end
  return ns and ns / 1e9
end

-- " main_ms X": the main thread's CPU milliseconds a frame since cpu0.
local function main_ms(cpu0, frames)
  local cpu1 = main_thread_seconds()
  if not (cpu0 and cpu1) then return " main_ms -" end
  return string.format(" main_ms %.2f", (cpu1 - cpu0) * 1000 / frames)
end

local function file_data(path)
  for folder in ASSETS:gmatch("[^:]+") do
    local f = io.open(folder .. "/" .. path, "rb")
    if f then
      local bytes = f:read("*a")
      f:close()
      return love.filesystem.newFileData(bytes, path)
    end
  end
  error("frame: no " .. path .. " in " .. ASSETS)
end

local function image(path)
  return love.graphics.newImage(love.image.newImageData(file_data(path)))
end

local cases = {}

function cases.tiles()
  local img = image("tiles/ground_tiles.png")
  local quads = {}
  for t = 0, 3 do
    quads[t] = love.graphics.newQuad(t % 2 * 32, math.floor(t / 2) * 32, 32, 32, 64, 64)
  end
  local cells = {}
  for y = 0, 255 do
    for x = 0, 255 do cells[y * 256 + x] = (x * 7 + y * 13) % 3 end
  end
  local batch = love.graphics.newSpriteBatch(img, 31 * 21, "stream")
  local cx, cy = 0, 0
  update = function()
    local t = frame % 4000
    local s = t < 2000 and t or 4000 - t
    cx, cy = s * 3, s * 2
  end
  draw = function()
    batch:clear()
    local x0, y0 = math.floor(cx / 32), math.floor(cy / 32)
    for y = y0, math.min(y0 + 20, 255) do
      for x = x0, math.min(x0 + 30, 255) do
        -- The map's row 0 is at the bottom, as the engine draws it.
        batch:add(quads[cells[y * 256 + x]], x * 32 - cx, HEIGHT - (y + 1) * 32 + cy)
      end
    end
    love.graphics.draw(batch)
  end
end

function cases.gui()
  local font = love.graphics.newFont(file_data("fonts/DejaVuSans.ttf"), 14)
  love.graphics.setFont(font)
  local boxes, texts = {}, {}
  for i = 1, 2000 do boxes[i] = { x = (i - 1) % 50 * 19, y = math.floor((i - 1) / 50) * 15 } end
  for i = 1, 200 do texts[i] = "0" end
  draw = function()
    for i, b in ipairs(boxes) do
      local phase = (i + frame) % 60
      love.graphics.setColor(phase / 60, 1 - phase / 60, 0.5, 1)
      love.graphics.rectangle("fill", b.x + phase * 0.25, HEIGHT - b.y - 16, 16, 16)
    end
    love.graphics.setColor(1, 1, 1, 1)
    for i = 1, 200 do
      texts[i] = string.format("%d:%d", i, frame)
      love.graphics.print(texts[i], (i - 1) % 10 * 96 + 4, HEIGHT - math.floor((i - 1) / 10) * 32 - 20)
    end
  end
end

local Mover = {}
Mover.__index = Mover

function Mover:update(dt)
  local x, y = self.x + self.vx * dt, self.y + self.vy * dt
  if x < 13 or x > 947 then self.vx = -self.vx end
  if y < 18 or y > 622 then self.vy = -self.vy end
  self.x, self.y = math.min(math.max(x, 13), 947), math.min(math.max(y, 18), 622)
end

function cases.movers()
  local img = image("movers/bunny.png")
  local batch = love.graphics.newSpriteBatch(img, 5000, "stream")
  local movers = {}
  local rng = love.math.newRandomGenerator(1)
  for i = 1, 5000 do
    movers[i] = setmetatable({ x = rng:random() * 934 + 13, y = rng:random() * 603 + 18,
                               vx = rng:random() * 300 - 150, vy = rng:random() * 300 - 150 }, Mover)
  end
  update = function(dt)
    for _, m in ipairs(movers) do m:update(dt) end
  end
  draw = function()
    batch:clear()
    for _, m in ipairs(movers) do batch:add(m.x - 13, HEIGHT - m.y - 18.5) end
    love.graphics.draw(batch)
  end
end

function cases.sprites()
  local img = image("movers/bunny.png")
  local batch = love.graphics.newSpriteBatch(img, 50000, "stream")
  local bunnies = {}
  local rng = love.math.newRandomGenerator(1)
  for i = 1, 50000 do
    bunnies[i] = { x = rng:random() * 900, y = rng:random() * 600, vx = rng:random() * 10 - 5, vy = rng:random() * 10 - 5 }
  end
  update = function()
    for _, b in ipairs(bunnies) do
      b.x, b.y, b.vy = b.x + b.vx, b.y + b.vy, b.vy + 0.5
      if b.x < 0 or b.x > 934 then b.vx = -b.vx end
      if b.y > 603 then b.vy = -0.85 * b.vy; b.y = 603 elseif b.y < 0 then b.vy = 0; b.y = 0 end
    end
  end
  draw = function()
    batch:clear()
    for _, b in ipairs(bunnies) do batch:add(b.x, b.y) end
    love.graphics.draw(batch)
  end
end

function cases.labels()
  local font = love.graphics.newFont(file_data("fonts/DejaVuSans.ttf"), 14)
  love.graphics.setFont(font)
  local texts = {}
  draw = function()
    for i = 1, 1000 do
      texts[i] = string.format("%d:%d", i, frame)
      love.graphics.print(texts[i], (i - 1) % 25 * 38 + 2, math.floor((i - 1) / 25) % 40 * 16)
    end
  end
end
cases["labels-go-set"] = cases.labels

function cases.sound()
  local source = love.audio.newSource(file_data("sound/bell.oga"), "static")
  source:setVolume(0.01)
  local sources = {}
  for i = 1, 200 do sources[i] = source:clone() end
  update = function()
    for i = 1, 200 do
      sources[i]:stop()
      sources[i]:play()
    end
  end
end

function love.load()
  if not cases[CASE] then
    print("frame: unknown case " .. CASE)
    love.event.quit(2)
    return
  end
  cases[CASE]()
  start = love.timer.getTime()
end

function love.update(dt)
  if update then update(dt) end
end

function love.draw()
  if draw then draw() end
  local now = love.timer.getTime()
  if not t0 then
    if now - start >= WARMUP then t0, cpu0 = now, main_thread_seconds() end
    return
  end
  frame = frame + 1
  if frame == FRAMES then
    print(string.format("case %s frames %d seconds %.3f fps %.1f", CASE, FRAMES, now - t0, FRAMES / (now - t0))
          .. main_ms(cpu0, FRAMES))
    love.event.quit()
  end
end
