-- Random 1 MiB ranges of the file, one request per connection.
local size = tonumber(os.getenv("BENCH_FILE_SIZE"))
local path = os.getenv("BENCH_PATH")
local chunk = 1048576
local seeded = false

request = function()
  if not seeded then
    math.randomseed(os.time() + math.floor(os.clock() * 1000000))
    seeded = true
  end
  local first = math.random(0, size - chunk)
  return wrk.format("GET", path, {
    ["Range"] = "bytes=" .. first .. "-" .. (first + chunk - 1),
    ["Connection"] = "close",
  })
end

done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT %d %d %d %d %d %d\n", summary.requests, summary.bytes, summary.duration,
    latency:percentile(50), latency:percentile(99), e.connect + e.read + e.write + e.status + e.timeout))
end
