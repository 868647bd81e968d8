-- The peer's twin of the casual frame (../content/main/controller.script):
-- CASE "text" (COUNT strings printed with DejaVu Sans at 14 px, changed
-- every frame when CHANGING is 1), "particles" (one ParticleSystem keeping
-- COUNT 8x8 particles alive) or "mixed" (500 bouncing sprites, 100
-- changing strings, 2000 particles); EFFECT "heavy" makes the particles
-- four additive bursts with size and colour curves over their life. After WARMUP seconds it prints the
-- frame rate over FRAMES frames. ASSETS lists the folders (separated by
-- ":") holding fonts/DejaVuSans.ttf, sprites/bunny.png and particles/dot.png.
local CASE = os.getenv("CASE") or "text"
local COUNT = tonumber(os.getenv("COUNT") or "1000")
local CHANGING = (os.getenv("CHANGING") or "1") == "1"
local FRAMES = tonumber(os.getenv("FRAMES") or "300")
local WARMUP = tonumber(os.getenv("WARMUP") or "2.5")
local ASSETS = os.getenv("ASSETS") or "."
local HEAVY = os.getenv("EFFECT") == "heavy"
-- STYLE "heavy": 20 px strings of 11 characters of the whole printable set.
local STYLE = os.getenv("STYLE") or "plain"
local PRINTABLE = " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"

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

local function text_of(i, frame)
  if STYLE ~= "heavy" then
    return string.format("%d:%d", i, frame)
  end
  local at = (i * 13 + frame) % 95
  local s = PRINTABLE:sub(at + 1, at + 11)
  return s .. PRINTABLE:sub(1, 11 - #s)
end

local font, texts, labels, bunnies, batch, particles
local frame, start, t0, cpu0 = 0, 0, nil, nil

local function file_data(path)
  for folder in ASSETS:gmatch("[^:]+") do
    local f = io.open(folder .. "/" .. path, "rb")
    if f then
      local bytes = f:read("*a")
      f:close()
      return love.filesystem.newFileData(bytes, path)
    end
  end
  error("casual: no " .. path .. " in " .. ASSETS)
end

local function make_labels(n)
  labels, texts = {}, {}
  for i = 1, n do
    labels[i] = { x = (i - 1) % 25 * 38 + 2, y = math.floor((i - 1) / 25) % 40 * 16 }
    texts[i] = text_of(i, 0)
  end
end

local function make_bunnies(n)
  local img = love.graphics.newImage(love.image.newImageData(file_data("sprites/bunny.png")))
  batch = love.graphics.newSpriteBatch(img, n, "stream")
  bunnies = {}
  local rng = love.math.newRandomGenerator(1)
  for i = 1, n do
    bunnies[i] = { x = rng:random() * 900, y = rng:random() * 600, vx = rng:random() * 10 - 5, vy = rng:random() * 10 - 5 }
  end
end

local function make_bursts(img, n)
  particles = {}
  for i, centre in ipairs({ { 240, 480 }, { 720, 480 }, { 240, 160 }, { 720, 160 } }) do
    local p = love.graphics.newParticleSystem(img, n / 4)
    p:setEmissionRate(n / 8)
    p:setParticleLifetime(2, 2)
    p:setEmissionArea("ellipse", 40, 40)
    p:setPosition(centre[1], centre[2])
    p:setSpeed(60, 180)
    p:setSpread(2 * math.pi)
    p:setSizes(0.4, 3, 0)
    p:setColors(1, 0.6, 0.3, 0.8, 0.7, 0.36, 0.3, 0.48, 0.4, 0.12, 0.3, 0)
    p:start()
    particles[i] = p
  end
end

local function make_particles(n)
  local img = love.graphics.newImage(love.image.newImageData(file_data("particles/dot.png")))
  if HEAVY then return make_bursts(img, n) end
  particles = love.graphics.newParticleSystem(img, n)
  particles:setEmissionRate(n / 2)
  particles:setParticleLifetime(2, 2)
  particles:setEmissionArea("uniform", 480, 320)
  particles:setPosition(480, 320)
  particles:setSpeed(10, 30)
  particles:setSpread(2 * math.pi)
  particles:setColors(1, 0.8, 0.4, 0.8)
  particles:start()
end

function love.load()
  font = love.graphics.newFont(file_data("fonts/DejaVuSans.ttf"), STYLE == "heavy" and 20 or 14)
  love.graphics.setFont(font)
  if CASE == "text" then
    make_labels(COUNT)
  elseif CASE == "particles" then
    make_particles(COUNT)
  elseif CASE == "mixed" then
    make_bunnies(500)
    make_labels(100)
    CHANGING = true
    make_particles(2000)
  else
    print("casual: unknown case " .. CASE)
    love.event.quit(2)
  end
  start = love.timer.getTime()
end

function love.update(dt)
  if bunnies then
    for _, b in ipairs(bunnies) do
      b.x, b.y, b.vy = b.x + b.vx, b.y + b.vy, b.vy + 0.5
      if b.x < 0 or b.x > 934 then b.vx = -b.vx end
      if b.y > 603 then b.vy = -0.85 * b.vy; b.y = 603 elseif b.y < 0 then b.vy = 0; b.y = 0 end
    end
  end
  if texts and CHANGING then
    for i = 1, #texts do texts[i] = text_of(i, frame) end
  end
  if HEAVY and particles then
    for _, p in ipairs(particles) do p:update(dt) end
  elseif particles then
    particles:update(dt)
  end
end

function love.draw()
  if HEAVY and particles then
    love.graphics.setBlendMode("add")
    for _, p in ipairs(particles) do love.graphics.draw(p) end
    love.graphics.setBlendMode("alpha")
  elseif particles then
    love.graphics.draw(particles)
  end
  if batch then
    batch:clear()
    for _, b in ipairs(bunnies) do batch:add(b.x, b.y) end
    love.graphics.draw(batch)
  end
  if labels then
    for i, l in ipairs(labels) do love.graphics.print(texts[i], l.x, l.y) end
  end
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
