-- The machine benchmark's kernels in Lua, for the comparison of scripts/bench.sh: the same
-- operations in the same order as bench/native.c (Lua numbers are doubles).
-- usage: lua kernels.lua loop|plastic REPEATS   prints the median seconds of one run or one point
local kind, repeats = arg[1], tonumber(arg[2] or "5")

local function loop_kernel()
    local x, y, i = 0, 0, 0
    while not (i >= 1000000) do
        x = x * 0.5 + i
        if x <= y then y = y - 1 else y = x end
        i = i + 1
    end
    return x + y
end

local sqrt, cos, floor = math.sqrt, math.cos, math.floor

local function normalize(x, y, z)
    local l = sqrt(x * x + y * y + z * z)
    if l > 0 then return x / l, y / l, z / l end
    return 0, 0, 0
end

local function pow_rule(a, b)
    if a < 0 and b ~= floor(b) then return 0 end
    return a ^ b
end

-- kvorun's default light rig: the distant lights' unit directions and colours.
local lights = {}
local function distant(x, y, z, c)
    local l = sqrt(x * x + y * y + z * z)
    local ux, uy, uz = x / l, y / l, z / l
    local ax, ay, az = normalize(-ux, -uy, -uz)
    lights[#lights + 1] = {ux, uy, uz, c, ax, ay, az}
end
distant(1, -1, 1, 0.8)
distant(-1, 0, 1, 0.3)
distant(0, -1, -1, 0.5)

-- bench/plastic_kernel.sl at kvorun's default point: N (0, 0, -1), I (0, 0, 5), Cs 1. N's x
-- component is given at each point (a few millionths off 0), so that LuaJIT's compiler cannot
-- work the whole point out once and for all, as neither C nor the machine can.
local function plastic_kernel(kd, ks, roughness, n_x)
    local nx, ny, nz = normalize(n_x, 0, -1)
    local vx, vy, vz = normalize(0, 0, 5)
    vx, vy, vz = -vx, -vy, -vz
    local ax, ay, az = normalize(nx, ny, nz)
    local cos_angle = cos(3.14159265358979323846 / 2)
    local dx, dy, dz, hx, hy, hz = 0, 0, 0, 0, 0, 0
    for k = 1, #lights do
        local light = lights[k]
        local tx, ty, tz = -light[1], -light[2], -light[3]
        if light[5] * ax + light[6] * ay + light[7] * az >= cos_angle then
            local c = light[4]
            local lx, ly, lz = normalize(tx, ty, tz)
            local nl = lx * nx + ly * ny + lz * nz
            local qx, qy, qz = normalize(lx + vx, ly + vy, lz + vz)
            local nh = qx * nx + qy * ny + qz * nz
            dx, dy, dz = dx + c * nl, dy + c * nl, dz + c * nl
            local lobe = pow_rule(nh > 0 and nh or 0, 1 / roughness)
            hx, hy, hz = hx + c * lobe, hy + c * lobe, hz + c * lobe
        end
    end
    return kd * dx + ks * hx, kd * dy + ks * hy, kd * dz + ks * hz
end

local times, sink, roughness = {}, 0, {0.1, 0.1, 0.1, 0.1}
for r = 1, repeats do
    local start = os.clock()
    local per
    if kind == "loop" then
        sink = sink + loop_kernel()
        per = os.clock() - start
    else
        local points = 200000
        for j = 1, points do
            -- the roughness read from a table at each point, as a shader reads its parameter
            local r = plastic_kernel(0.5, 0.5, roughness[j % 4 + 1], (j % 1000) * 1e-6)
            sink = sink + r
        end
        per = (os.clock() - start) / points
    end
    times[#times + 1] = per
end
table.sort(times)
print(string.format("%.9g", times[floor((#times + 1) / 2)]))
io.stderr:write(string.format("(result %.9g)\n", sink))  -- so that no run can be left out
