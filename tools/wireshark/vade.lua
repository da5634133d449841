-- VADE over TCP: the wire messages of the zivozazor suite and the envelope of an encrypted one.
--
-- Load with `tshark -X lua_script:vade.lua` or install into Wireshark's plugin folder. The names of message
-- codes, flags and data types come from vade_codes.lua beside this file, which the build writes with
-- `zivo codes --lua`, so that the dissector names everything exactly as the library does. Written for the
-- Lua 5.2 that Wireshark embeds: no integer division, no utf8 library, no bit operators.

local DEFAULT_PORT = 7466 -- the port of `zivo serve`
local HEADER = 16
local CMD_ENCRYPTED_MESSAGE = 0x0083
local CMD_VADE_CAPS = 0x00B7
local FLAG_BINARY = 0x0001
local FLAG_CONTROL = 0x0020
local DT_INT32, DT_STRING, DT_INT64, DT_INT16, DT_BINARY, DT_FLOAT = 0, 1, 2, 3, 4, 5

-- The library's tables, read from beside this script; without them every code shows in its numeric form.
local function script_dir()
  local source = debug.getinfo(1, "S").source
  if source:sub(1, 1) == "@" then source = source:sub(2) end
  return source:match("^(.*)[/\\]") or "."
end

local names = { codes = {}, flags = {}, types = {} }
do
  local ok, loaded = pcall(dofile, script_dir() .. "/vade_codes.lua")
  if ok and type(loaded) == "table" then names = loaded end
end

local function code_name(code)
  return names.codes[code] or string.format("CMD_0x%04X", code)
end

local function type_name(t)
  return names.types[t] or ("type" .. t)
end

local vade = Proto("vade", "VADE message protocol")

local f = {
  code = ProtoField.uint16("vade.code", "Code", base.HEX, names.codes),
  code_name = ProtoField.string("vade.code.name", "Code name"),
  flags = ProtoField.uint16("vade.flags", "Flags", base.HEX),
  flags_unknown = ProtoField.uint16("vade.flags.unknown", "Undefined flag bits", base.HEX, nil, 0xFFC0),
  size = ProtoField.uint32("vade.size", "Size", base.DEC),
  id = ProtoField.uint32("vade.id", "Request id", base.DEC),
  count = ProtoField.uint32("vade.count", "Variable count", base.DEC),
  records = ProtoField.uint32("vade.records", "Records present", base.DEC),
  version = ProtoField.uint8("vade.version", "Protocol version read with", base.DEC),
  var = ProtoField.none("vade.var", "Variable"),
  var_id = ProtoField.uint32("vade.var.id", "Variable id", base.DEC),
  var_type = ProtoField.uint8("vade.var.type", "Type", base.DEC, names.types),
  var_int16 = ProtoField.uint16("vade.var.int16", "int16", base.DEC),
  var_int32 = ProtoField.uint32("vade.var.int32", "int32", base.DEC),
  var_int64 = ProtoField.uint64("vade.var.int64", "int64", base.DEC),
  var_float = ProtoField.double("vade.var.float", "float"),
  var_length = ProtoField.uint32("vade.var.length", "Length in bytes", base.DEC),
  var_string = ProtoField.string("vade.var.string", "string"),
  var_binary = ProtoField.bytes("vade.var.binary", "binary"),
  var_raw = ProtoField.bytes("vade.var.raw", "Bytes of an unknown type"),
  payload_length = ProtoField.uint32("vade.payload.length", "Payload length", base.DEC),
  payload = ProtoField.bytes("vade.payload", "Payload"),
  control = ProtoField.uint32("vade.control", "Control data", base.HEX),
  caps_version = ProtoField.uint8("vade.caps.version", "Protocol version", base.DEC),
  padding = ProtoField.bytes("vade.padding", "Padding"),
  envelope = ProtoField.none("vade.envelope", "Encrypted envelope"),
  env_padding = ProtoField.uint8("vade.envelope.padding", "Padding count", base.DEC),
  env_reserved = ProtoField.uint8("vade.envelope.reserved", "Reserved", base.HEX),
  env_cipher_length = ProtoField.uint32("vade.envelope.cipher_length", "Cipher text length", base.DEC),
  env_cipher = ProtoField.bytes("vade.envelope.ciphertext", "Cipher text"),
  env_sealer = ProtoField.uint8("vade.envelope.sealer", "Sealed by", base.DEC,
    { [1] = "the key's requester", [2] = "the key's responder" }),
  env_counter = ProtoField.uint64("vade.envelope.counter", "Counter", base.DEC),
  env_tag = ProtoField.bytes("vade.envelope.tag", "Tag"),
  env_unreadable = ProtoField.string("vade.envelope.unreadable", "Cipher text"),
}

-- One boolean field for each flag the library names, under a filter name made from it.
local flag_fields = {}
do
  local bits = {}
  for bit in pairs(names.flags) do bits[#bits + 1] = bit end
  table.sort(bits)
  for _, bit in ipairs(bits) do
    local name = names.flags[bit]
    local abbr = "vade.flags." .. name:gsub("^MSG_FLAG_", ""):lower()
    local field = ProtoField.bool(abbr, name, 16, nil, bit)
    flag_fields[#flag_fields + 1] = { bit = bit, name = name, field = field }
    f["flag_" .. bit] = field
  end
end

local list = {}
for _, field in pairs(f) do list[#list + 1] = field end
vade.fields = list

-- What the library's reader refuses or reads other than the header promises.
local e, experts = {}, {}
local function note(key, abbr, text, group, severity)
  e[key] = ProtoExpert.new(abbr, text, expert.group[group], expert.severity[severity])
  experts[#experts + 1] = e[key]
end
note("short_size", "vade.size.below_header", "Size below the 16-byte header: the stream cannot be cut", "MALFORMED",
  "ERROR")
note("missing_records", "vade.records.missing", "Declared count exceeds the records present", "MALFORMED", "WARN")
note("unknown_type", "vade.var.unknown_type", "Unknown data type: carried as 8 bytes", "UNDECODED", "WARN")
note("odd_text", "vade.var.odd_length", "Text of an odd byte length: the last byte is not part of it", "MALFORMED",
  "WARN")
note("lone_surrogate", "vade.var.lone_surrogate", "Lone UTF-16 surrogate in a text", "MALFORMED", "WARN")
note("binary_overrun", "vade.payload.overrun", "Binary payload larger than the message", "MALFORMED", "ERROR")
note("control_size", "vade.control.size", "Control message larger than its header", "MALFORMED", "WARN")
note("envelope_padding", "vade.envelope.bad_padding", "Envelope padding does not fit its size", "MALFORMED", "ERROR")
vade.experts = experts

vade.prefs.tcp_port = Pref.uint("TCP port", DEFAULT_PORT, "The TCP port of VADE (Decode As adds others)")
vade.prefs.protocol = Pref.enum("Protocol version", 0,
  "Record alignment: 2 pads every record to 8 bytes, 1 does not; automatic takes the version from the " ..
  "connection's version probe, and 2 before one or without one",
  { { 0, "Automatic", 0 }, { 1, "1", 1 }, { 2, "2", 2 } }, false)

-- The version that each connection's probe answer announced, and the frame it came in, by TCP stream.
local tcp_stream = Field.new("tcp.stream")
local probed = {}

local function connection_version(pinfo)
  if vade.prefs.protocol ~= 0 then return vade.prefs.protocol end
  local stream = tcp_stream()
  local known = stream and probed[stream.value]
  if known and known.frame <= pinfo.number then return known.version end
  return 2
end

local function remember_version(pinfo, version)
  local stream = tcp_stream()
  if not stream then return end
  local known = probed[stream.value]
  -- Wireshark may dissect frames again in any order: the earliest answer counts.
  if not known or pinfo.number < known.frame then probed[stream.value] = { frame = pinfo.number, version = version } end
end

function vade.init()
  probed = {}
end

-- UTF-8 of one code point.
local function utf8_char(cp)
  if cp < 0x80 then return string.char(cp) end
  if cp < 0x800 then
    return string.char(0xC0 + math.floor(cp / 0x40), 0x80 + cp % 0x40)
  end
  if cp < 0x10000 then
    return string.char(0xE0 + math.floor(cp / 0x1000), 0x80 + math.floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
  end
  return string.char(0xF0 + math.floor(cp / 0x40000), 0x80 + math.floor(cp / 0x1000) % 0x40,
    0x80 + math.floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
end

-- Big-endian UTF-16 to UTF-8: pairs of surrogates join, a lone one becomes U+FFFD. Returns the text and
-- whether a lone surrogate was met.
local function decode_ucs2(tvb, offset, units)
  local out, lone = {}, false
  local i = 0
  while i < units do
    local u = tvb(offset + 2 * i, 2):uint()
    i = i + 1
    if u >= 0xD800 and u <= 0xDBFF and i < units then
      local low = tvb(offset + 2 * i, 2):uint()
      if low >= 0xDC00 and low <= 0xDFFF then
        u = 0x10000 + (u - 0xD800) * 0x400 + (low - 0xDC00)
        i = i + 1
      end
    end
    if u >= 0xD800 and u <= 0xDFFF then
      lone = true
      u = 0xFFFD
    end
    out[#out + 1] = utf8_char(u)
  end
  return table.concat(out), lone
end

local function record_length(t, length_field)
  if t == DT_INT32 then return 12 end
  if t == DT_STRING or t == DT_BINARY then return 12 + length_field end
  if t == DT_INT64 or t == DT_FLOAT then return 16 end
  return 8 -- int16 and the unknown types
end

local function flags_text(flags)
  local parts, rest = {}, flags
  for _, flag in ipairs(flag_fields) do
    if math.floor(flags / flag.bit) % 2 == 1 then
      parts[#parts + 1] = flag.name
      rest = rest - flag.bit
    end
  end
  if rest ~= 0 or #parts == 0 then parts[#parts + 1] = string.format("0x%04X", rest) end
  return table.concat(parts, "|")
end

local function add_header(tree, tvb, base_offset, flags)
  tree:add(f.code, tvb(base_offset, 2))
  local flags_item = tree:add(f.flags, tvb(base_offset + 2, 2))
  flags_item:append_text(" (" .. flags_text(flags) .. ")")
  for _, flag in ipairs(flag_fields) do flags_item:add(flag.field, tvb(base_offset + 2, 2)) end
  flags_item:add(f.flags_unknown, tvb(base_offset + 2, 2))
  tree:add(f.size, tvb(base_offset + 4, 4))
  tree:add(f.id, tvb(base_offset + 8, 4))
end

-- One variable record at offset, of length bytes, shown with its id, type and value.
local function add_variable(tree, tvb, offset, length, version)
  local id = tvb(offset, 4):uint()
  local t = tvb(offset + 4, 1):uint()
  local item = tree:add(f.var, tvb(offset, length))
  item:add(f.var_id, tvb(offset, 4))
  item:add(f.var_type, tvb(offset + 4, 1))
  local shown
  if t == DT_INT16 then
    item:add(f.var_int16, tvb(offset + 6, 2))
    shown = tostring(tvb(offset + 6, 2):uint())
  elseif t == DT_INT32 then
    item:add(f.var_int32, tvb(offset + 8, 4))
    shown = tostring(tvb(offset + 8, 4):uint())
  elseif t == DT_INT64 then
    item:add(f.var_int64, tvb(offset + 8, 8))
    shown = tostring(tvb(offset + 8, 8):uint64())
  elseif t == DT_FLOAT then
    item:add(f.var_float, tvb(offset + 8, 8))
    shown = string.format("%.17g", tvb(offset + 8, 8):float())
  elseif t == DT_STRING or t == DT_BINARY then
    local n = length - 12
    item:add(f.var_length, tvb(offset + 8, 4))
    local value_range = tvb(offset + 12, n)
    if t == DT_STRING then
      local text, lone = decode_ucs2(tvb, offset + 12, math.floor(n / 2))
      local text_item = item:add(f.var_string, value_range, text)
      if n % 2 == 1 then text_item:add_proto_expert_info(e.odd_text) end
      if lone then text_item:add_proto_expert_info(e.lone_surrogate) end
      shown = '"' .. text .. '"'
    else
      -- Wireshark shows empty bytes as missing: an empty value has only its length, which says 0.
      if n > 0 then item:add(f.var_binary, value_range) end
      shown = n .. " bytes"
    end
  else
    item:add(f.var_raw, tvb(offset + 4, 4))
    item:add_proto_expert_info(e.unknown_type)
    shown = "(" .. type_name(t) .. ")"
  end
  item:set_text(string.format("Variable %u, %s: %s", id, type_name(t), shown))
end

local function dissect_records(tree, tvb, base_offset, size, count, version)
  local offset, read = HEADER, 0
  while read < count do
    if offset + 8 > size then break end
    local t = tvb(base_offset + offset + 4, 1):uint()
    local length_field = 0
    if t == DT_STRING or t == DT_BINARY then
      if offset + 12 > size then break end
      length_field = tvb(base_offset + offset + 8, 4):uint()
    end
    local length = record_length(t, length_field)
    if offset + length > size then break end
    add_variable(tree, tvb, base_offset + offset, length, version)
    if version >= 2 then length = length + (8 - length % 8) % 8 end
    offset = offset + length
    read = read + 1
  end
  local item = tree:add(f.records, read):set_generated()
  if read < count then
    item:add_proto_expert_info(e.missing_records, string.format("%u of %u declared records present", read, count))
  end
end

-- A sealed envelope (AES-256-GCM): byte 3 names the end that sealed it, a 64-bit counter follows the size,
-- a 16-byte tag ends it; nothing is padded.
local SEALED_HEADER, SEALED_TAG = 16, 16

local function is_sealed(tvb, base_offset, size)
  if size < SEALED_HEADER + SEALED_TAG then return false end
  local sealer = tvb(base_offset + 3, 1):uint()
  return tvb(base_offset + 2, 1):uint() == 0 and (sealer == 1 or sealer == 2)
end

local function dissect_sealed(item, tvb, base_offset, size)
  item:add(f.env_sealer, tvb(base_offset + 3, 1))
  item:add(f.size, tvb(base_offset + 4, 4))
  item:add(f.env_counter, tvb(base_offset + 8, 8))
  local cipher_length = size - SEALED_HEADER - SEALED_TAG
  item:add(f.env_cipher_length, cipher_length):set_generated()
  if cipher_length > 0 then item:add(f.env_cipher, tvb(base_offset + SEALED_HEADER, cipher_length)) end
  item:add(f.env_tag, tvb(base_offset + SEALED_HEADER + cipher_length, SEALED_TAG))
  item:add(f.env_unreadable, "cannot be read without the session key"):set_generated()
  item:set_text(string.format("Sealed envelope (AES-256-GCM), size %u, counter %s, cipher text %u bytes", size,
    tostring(tvb(base_offset + 8, 8):uint64()), cipher_length))
end

local function dissect_envelope(tree, tvb, base_offset, size)
  local item = tree:add(f.envelope, tvb(base_offset, size))
  if is_sealed(tvb, base_offset, size) then
    item:add(f.code, tvb(base_offset, 2))
    dissect_sealed(item, tvb, base_offset, size)
    return
  end
  item:add(f.code, tvb(base_offset, 2))
  local padding = tvb(base_offset + 2, 1):uint()
  local padding_item = item:add(f.env_padding, tvb(base_offset + 2, 1))
  item:add(f.env_reserved, tvb(base_offset + 3, 1))
  item:add(f.size, tvb(base_offset + 4, 4))
  local cipher_length = size - 8 - padding
  if padding > 7 or cipher_length < 0 then
    padding_item:add_proto_expert_info(e.envelope_padding)
    cipher_length = size - 8
    padding = 0
  end
  item:add(f.env_cipher_length, cipher_length):set_generated()
  if cipher_length > 0 then item:add(f.env_cipher, tvb(base_offset + 8, cipher_length)) end
  if padding > 0 then item:add(f.padding, tvb(base_offset + 8 + cipher_length, padding)) end
  item:set_text(string.format("Encrypted envelope, size %u, cipher text %u bytes, padding %u", size, cipher_length,
    padding))
end

-- One whole message of size bytes at base_offset; returns its summary for the Info column.
local function dissect_message(tvb, pinfo, tree, base_offset, size)
  local code = tvb(base_offset, 2):uint()
  local name = code_name(code)
  local item = tree:add(vade, tvb(base_offset, size))
  item:add(f.code_name, name):set_generated()
  if code == CMD_ENCRYPTED_MESSAGE then
    dissect_envelope(item, tvb, base_offset, size)
    item:set_text(string.format("VADE %s, %u bytes", name, size))
    return name
  end
  local flags = tvb(base_offset + 2, 2):uint()
  local id = tvb(base_offset + 8, 4):uint()
  local count = tvb(base_offset + 12, 4):uint()
  item:set_text(string.format("VADE %s, id %u, flags %s, size %u", name, id, flags_text(flags), size))
  add_header(item, tvb, base_offset, flags)
  if math.floor(flags / FLAG_BINARY) % 2 == 1 then
    item:add(f.payload_length, tvb(base_offset + 12, 4))
    if HEADER + count > size then
      item:add_proto_expert_info(e.binary_overrun, string.format("Binary payload of %u bytes in a message of %u", count,
        size))
      count = size - HEADER
    end
    if count > 0 then item:add(f.payload, tvb(base_offset + HEADER, count)) end
    if size > HEADER + count then item:add(f.padding, tvb(base_offset + HEADER + count, size - HEADER - count)) end
  elseif math.floor(flags / FLAG_CONTROL) % 2 == 1 then
    item:add(f.control, tvb(base_offset + 12, 4))
    if code == CMD_VADE_CAPS then
      item:add(f.caps_version, tvb(base_offset + 12, 1))
      remember_version(pinfo, tvb(base_offset + 12, 1):uint())
    end
    if size ~= HEADER then item:add_proto_expert_info(e.control_size) end
  else
    item:add(f.count, tvb(base_offset + 12, 4))
    local version = connection_version(pinfo)
    item:add(f.version, version):set_generated()
    dissect_records(item, tvb, base_offset, size, count, version)
  end
  return string.format("%s id=%u", name, id)
end

-- Cuts the stream into messages as the library's receiver does: the size field of each 16-byte header
-- says where the next message starts. Asks TCP for more bytes when a message runs past the segment.
function vade.dissector(tvb, pinfo, tree)
  local length = tvb:len()
  local offset = 0
  local summaries = {}
  while offset < length do
    local rest = length - offset
    if rest < HEADER then
      pinfo.desegment_offset = offset
      pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
      break
    end
    local size = tvb(offset + 4, 4):uint()
    if size < HEADER then
      -- No message boundary can be found after this one: show what is left and stop.
      local item = tree:add(vade, tvb(offset, rest))
      item:set_text(string.format("VADE %s, size %u below the header", code_name(tvb(offset, 2):uint()), size))
      add_header(item, tvb, offset, tvb(offset + 2, 2):uint())
      item:add_proto_expert_info(e.short_size)
      summaries[#summaries + 1] = "malformed"
      offset = length
      break
    end
    if rest < size then
      pinfo.desegment_offset = offset
      pinfo.desegment_len = size - rest
      break
    end
    summaries[#summaries + 1] = dissect_message(tvb, pinfo, tree, offset, size)
    offset = offset + size
  end
  if #summaries > 0 then
    pinfo.cols.protocol = "VADE"
    pinfo.cols.info = table.concat(summaries, ", ")
  end
  return length
end

local tcp_port_table = DissectorTable.get("tcp.port")
local registered_port = 0

local function register_port(port)
  if registered_port ~= 0 then tcp_port_table:remove(registered_port, vade) end
  registered_port = port
  if port ~= 0 then tcp_port_table:add(port, vade) end
end

function vade.prefs_changed()
  if vade.prefs.tcp_port ~= registered_port then register_port(vade.prefs.tcp_port) end
end

register_port(DEFAULT_PORT)
-- Offered in "Decode As" for any other port, without a heuristic guessing at every stream.
if tcp_port_table.add_for_decode_as then tcp_port_table:add_for_decode_as(vade) end
