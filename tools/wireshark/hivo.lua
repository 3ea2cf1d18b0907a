-- Wireshark dissector of mesh frames (link type USER0, 147): the 16-byte capture header
-- (receiver MAC, sender MAC, flags), the 14-byte mesh header and every payload of the message
-- catalogue field by field. Load the hivo.lua that the build writes (build/wireshark/hivo.lua,
-- the catalogue included) with `-X lua_script:build/wireshark/hivo.lua`, or copy that one file
-- into Wireshark's personal plugin folder (~/.local/lib/wireshark/plugins/).

local catalogue = nil -- @CATALOGUE@

if not catalogue then
    error("hivo.lua: this copy has no message catalogue; use the hivo.lua the build writes " ..
          "(build/wireshark/hivo.lua)")
end

local hivo = Proto("hivo", "Hivo mesh frame")

local FATES = { [0] = "delivered", [1] = "lost", [2] = "unreachable", [3] = "congested" }
local CAPTURE_FATE = 0x3
local CAPTURE_LOCAL = 0x100
local CAPTURE_KNOWN_FLAGS = 0x103
local CAPTURE_HEADER = 16

local pf = {
    receiver = ProtoField.ether("hivo.receiver", "Receiver"),
    sender = ProtoField.ether("hivo.sender", "Sender"),
    flags = ProtoField.uint32("hivo.flags", "Capture flags", base.HEX),
    fate = ProtoField.uint32("hivo.fate", "Fate", base.DEC, FATES, 0x3),
    ["local"] = ProtoField.bool("hivo.local", "Taken on the relay socket", 32, nil, CAPTURE_LOCAL),
    receiver_name = ProtoField.string("hivo.receiver_name", "Receiver node"),
    sender_name = ProtoField.string("hivo.sender_name", "Sender node"),
    mac = ProtoField.ether("hivo.mac", "Addressed to"),
    ftype = ProtoField.uint32("hivo.ftype", "ftype"),
    atype = ProtoField.uint32("hivo.atype", "atype"),
    type = ProtoField.string("hivo.type", "Message"),
    len = ProtoField.uint32("hivo.len", "Payload length"),
    payload = ProtoField.bytes("hivo.payload", "Payload"),
    trailer = ProtoField.bytes("hivo.trailer", "Bytes after the payload"),
}

local ef = {
    short = ProtoExpert.new("hivo.short", "Frame too short", expert.group.MALFORMED, expert.severity.ERROR),
    length = ProtoExpert.new("hivo.length", "Payload length does not fit the message",
                             expert.group.MALFORMED, expert.severity.WARN),
    count = ProtoExpert.new("hivo.count", "Entry count does not fit the bytes",
                            expert.group.MALFORMED, expert.severity.WARN),
    text = ProtoExpert.new("hivo.text", "Text fills its field without a zero byte",
                           expert.group.MALFORMED, expert.severity.WARN),
    lost = ProtoExpert.new("hivo.not_delivered", "Frame did not arrive",
                           expert.group.SEQUENCE, expert.severity.NOTE),
    oversize = ProtoExpert.new("hivo.oversize", "Payload beyond what a frame carries",
                               expert.group.MALFORMED, expert.severity.WARN),
    flags = ProtoExpert.new("hivo.reserved_flags", "Reserved capture flag bits set",
                            expert.group.MALFORMED, expert.severity.WARN),
    unknown = ProtoExpert.new("hivo.unknown", "Message kind not in the catalogue",
                              expert.group.UNDECODED, expert.severity.WARN),
    cut = ProtoExpert.new("hivo.cut", "The capture was cut",
                          expert.group.UNDECODED, expert.severity.NOTE),
}

-- Band fields ("band", "uplink_band") show the band's name beside its number.
local function band_field(name)
    return name == "band" or name:sub(-5) == "_band"
end
-- Padding in the records: left out of the tree unless the preference asks for it.
local function unused_field(name)
    return name == "reserved" or name:sub(1, 7) == "unused_"
end

-- One ProtoField per record field: hivo.RECORD.FIELD.
local PROTO_FIELD = {
    u8 = ProtoField.uint8, u16 = ProtoField.uint16, u32 = ProtoField.uint32, u64 = ProtoField.uint64,
    s16 = ProtoField.int16, s32 = ProtoField.int32,
    text = ProtoField.string, chars = ProtoField.string, secret = ProtoField.string, bytes = ProtoField.bytes,
}

-- Wi-Fi keys cross the air in the clear; the tree shows them only when this is set.
hivo.prefs.show_keys = Pref.bool("Show Wi-Fi keys", false,
                                 "Show the Wi-Fi passphrases of join offers and settings pushes")
hivo.prefs.show_unused = Pref.bool("Show unused fields", false,
                                   "Show the unused and reserved bytes of the payload records")
local record_fields = {}  -- record name -> field name -> ProtoField
local flag_fields = {}    -- record name -> field name -> { ProtoField per flag bit }
for rname, rec in pairs(catalogue.records) do
    record_fields[rname] = {}
    for _, f in ipairs(rec.fields) do
        local abbrev = "hivo." .. rname .. "." .. f.name
        if f.type == "wifi_flags" then
            record_fields[rname][f.name] = ProtoField.uint32(abbrev, f.label, base.HEX)
            local bits = {}
            for _, bit in ipairs(catalogue.wifi_flags) do
                local bf
                if bit.name == "power" then
                    bf = ProtoField.uint32(abbrev .. "." .. bit.name, bit.label, base.DEC, nil, bit.mask)
                else
                    bf = ProtoField.bool(abbrev .. "." .. bit.name, bit.label, 32, nil, bit.mask)
                end
                bits[#bits + 1] = bf
                pf[abbrev .. "." .. bit.name] = bf
            end
            flag_fields[rname] = flag_fields[rname] or {}
            flag_fields[rname][f.name] = bits
        elseif band_field(f.name) then
            record_fields[rname][f.name] = PROTO_FIELD[f.type](abbrev, f.label, base.DEC, catalogue.bands)
        else
            record_fields[rname][f.name] = PROTO_FIELD[f.type](abbrev, f.label)
        end
        pf[abbrev] = record_fields[rname][f.name]
    end
end

local all_fields = {}
for _, f in pairs(pf) do all_fields[#all_fields + 1] = f end
hivo.fields = all_fields
hivo.experts = { ef.short, ef.length, ef.count, ef.text, ef.lost, ef.oversize, ef.flags, ef.unknown, ef.cut }

-- Node names. A frame of the air is written on the interface of its sender's node, which the
-- simulator names after the node (cap, sat1, ...): each such frame tells one MAC's name, and
-- both ends of every frame show it once it is known. Frames taken on a relay socket are on an
-- interface named after the tap, not a node, and teach nothing.
local interface_name = Field.new("frame.interface_name")
-- The table outlives a file's passes (tshark -2, Wireshark's list after the first read), so a
-- receiver that sends only later is named on the frames before too. The simulator gives a node
-- the same MAC in every mesh it lays out, so names kept from another capture stay right.
local node_names = {}  -- MAC text as Wireshark shows it -> node name

local function learn_name(mac, flags)
    if bit.band(flags, CAPTURE_LOCAL) ~= 0 then return end
    local iface = interface_name()
    if iface and iface.value ~= "" then node_names[mac] = iface.value end
end

-- Adds a MAC of the capture header, labelled with its node's name when it is known.
local function add_end(tree, field, name_field, title, range)
    local mac = tostring(range:ether())
    local name = node_names[mac]
    if not name then
        tree:add(field, range)
        return mac
    end
    tree:add(field, range, range:ether(), string.format("%s: %s (%s)", title, name, mac))
    tree:add(name_field, range, name):set_generated()
    return name
end

local function kind_of(ftype, atype)
    if ftype > 255 or atype > 255 then return nil end
    return catalogue.kinds[ftype * 256 + atype]
end

-- A text field: up to its first zero byte. "chars" fields (the MD5) hold exactly their width;
-- a "secret" is shown as stars unless the preference says otherwise.
local function add_text(tree, field, range, kind)
    local raw = range:raw()
    local zero = raw:find("\0", 1, true)
    local text = zero and raw:sub(1, zero - 1) or raw
    local shown = text
    if kind == "secret" and text ~= "" and not hivo.prefs.show_keys then shown = "********" end
    local item = tree:add(field, range, shown)
    if not zero and kind ~= "chars" then
        item:add_proto_expert_info(ef.text)
    end
    return text
end

-- Adds one field of a record at `offset`; keeps the value of numbers and texts in `values`.
local function add_field(tree, tvb, offset, rname, f, values)
    local range = tvb(offset + f.offset, f.width)
    local field = record_fields[rname][f.name]
    if f.type == "text" or f.type == "chars" or f.type == "secret" then
        values[f.name] = add_text(tree, field, range, f.type)
    elseif f.type == "wifi_flags" then
        local item = tree:add_le(field, range)
        for _, bf in ipairs(flag_fields[rname][f.name]) do item:add_le(bf, range) end
    else
        tree:add_le(field, range)
        if f.type == "u8" or f.type == "u16" or f.type == "u32" then
            values[f.name] = range:le_uint()
        elseif f.type == "s16" or f.type == "s32" then
            values[f.name] = range:le_int()
        end
    end
end

-- Adds the fields of record `rname` found at `offset` of `tvb` (at most `avail` bytes there).
-- Fields that do not fit wholly are left out, and so is padding unless asked for. Returns the
-- values of the numbers and texts.
local function add_record(tree, tvb, offset, avail, rname)
    local values = {}
    for _, f in ipairs(catalogue.records[rname].fields) do
        if f.offset + f.width > avail then break end
        if not unused_field(f.name) or hivo.prefs.show_unused then
            add_field(tree, tvb, offset, rname, f, values)
        end
    end
    return values
end

-- The first text of an entry, for its subtree's title.
local function entry_title(rname, values)
    for _, f in ipairs(catalogue.records[rname].fields) do
        if f.type == "text" and values[f.name] then return values[f.name] end
    end
    return ""
end

-- The payload as it crossed (`plen` bytes, what the sender sent) and as the capture holds it
-- (`held` bytes: fewer when the capturing tool cut the packet).
local function add_list(tree, tvb, offset, plen, held, rec, count)
    local list = rec.list
    local entry = catalogue.records[list.entry]
    local room = math.max(0, plen - rec.size)
    local fit = math.floor(room / list.entry_size)
    local shown = count
    if count < 0 then
        tree:add_proto_expert_info(ef.count, string.format("Entry count %d is negative", count))
        shown = 0
    elseif count > list.max then
        tree:add_proto_expert_info(ef.count, string.format(
            "Entry count %d is beyond the %d entries a frame holds", count, list.max))
    end
    if shown > fit then
        tree:add_proto_expert_info(ef.count, string.format(
            "Entry count %d, but the %d bytes after the head hold %d entries", count, room, fit))
        shown = fit
    end
    local kept = math.floor(math.max(0, held - rec.size) / list.entry_size)
    if shown > kept then
        tree:add_proto_expert_info(ef.cut, string.format(
            "The capture was cut: %d of the %d entries are in it", kept, shown))
        shown = kept
    end
    for i = 0, shown - 1 do
        local at = offset + rec.size + i * list.entry_size
        local sub = tree:add(hivo, tvb(at, list.entry_size), entry.label .. " " .. (i + 1))
        local values = add_record(sub, tvb, at, list.entry_size, list.entry)
        local title = entry_title(list.entry, values)
        if title ~= "" then sub:append_text(": " .. title) end
    end
    return rec.size + shown * list.entry_size
end

-- The payload of a kind with a record: every field, the list entries, and the checks.
local function add_payload(tree, tvb, offset, plen, held, kind)
    local rec = catalogue.records[kind.record]
    local sub = tree:add(hivo, tvb(offset, held), rec.label)
    local values = add_record(sub, tvb, offset, held, kind.record)
    if plen < rec.size then
        sub:add_proto_expert_info(ef.length, string.format(
            "Payload of %d bytes, %s needs %d", plen, kind.name, rec.size))
        return
    end
    if held < rec.size then return end  -- the cut is told on the frame
    local used = rec.size
    if rec.list then
        local count = 0
        for _, f in ipairs(rec.fields) do
            if f.offset == rec.list.count_at then count = values[f.name] or 0 end
        end
        used = add_list(sub, tvb, offset, plen, held, rec, count)
    end
    if held > used then
        tree:add(pf.trailer, tvb(offset + used, held - used))
    end
end

-- A payload without fields: its bytes and whether their number is the kind's.
local function add_raw_payload(tree, tvb, offset, plen, held, kind, name)
    local size = kind and kind.size or 0
    local item = held > 0 and tree:add(pf.payload, tvb(offset, held)) or tree
    if kind and plen ~= size then
        if plen == 0 then
            item:add_proto_expert_info(ef.length, string.format("No payload, %s carries %d", name, size))
        else
            item:add_proto_expert_info(ef.length, string.format("Payload of %d bytes, %s carries %d",
                                                                plen, name, size))
        end
    end
end

-- The capture header: both ends, named where their node is known, and the flags.
local function add_capture_header(root, tvb, pinfo)
    local flags = tvb(12, 4):le_uint()
    learn_name(tostring(tvb(6, 6):ether()), flags)
    pinfo.cols.dst = add_end(root, pf.receiver, pf.receiver_name, "Receiver", tvb(0, 6))
    pinfo.cols.src = add_end(root, pf.sender, pf.sender_name, "Sender", tvb(6, 6))
    local flags_item = root:add_le(pf.flags, tvb(12, 4))
    flags_item:add_le(pf.fate, tvb(12, 4))
    flags_item:add_le(pf["local"], tvb(12, 4))
    local reserved = bit.band(flags, bit.bnot(CAPTURE_KNOWN_FLAGS))
    if reserved ~= 0 then
        flags_item:add_proto_expert_info(ef.flags, "Reserved capture flag bits set: 0x" .. bit.tohex(reserved, 8))
    end
    local fate = FATES[bit.band(flags, CAPTURE_FATE)]
    if fate ~= "delivered" then
        flags_item:add_proto_expert_info(ef.lost, "Frame " .. fate)
    end
    return fate
end

-- Tells on the frame that the capturing tool kept fewer bytes than crossed; true if so.
local function tell_cut(root, tvb)
    local held, sent = tvb:len(), tvb:reported_len()
    if held >= sent then return false end
    root:add_proto_expert_info(ef.cut, string.format(
        "The capture was cut: %d of the packet's %d bytes are in it", held, sent))
    return true
end

function hivo.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "HIVO"
    local root = tree:add(hivo, tvb(), "Hivo mesh frame")
    local n, sent = tvb:len(), tvb:reported_len()
    local cut = tell_cut(root, tvb)
    if n < CAPTURE_HEADER then
        if not cut then
            root:add_proto_expert_info(ef.short, string.format(
                "%d bytes, shorter than the %d-byte capture header", n, CAPTURE_HEADER))
        end
        pinfo.cols.info = cut and "cut capture" or "short capture"
        return n
    end
    local fate = add_capture_header(root, tvb, pinfo)

    local at = CAPTURE_HEADER
    local flen = sent - at
    if n - at < catalogue.header_size then
        if not cut then
            root:add_proto_expert_info(ef.short, string.format(
                "%d bytes, shorter than the %d-byte mesh header", flen, catalogue.header_size))
        end
        pinfo.cols.info = cut and "cut capture" or "short frame"
        return n
    end
    root:add(pf.mac, tvb(at, 6))
    local ftype = tvb(at + 6, 4):le_uint()
    local atype = tvb(at + 10, 4):le_uint()
    root:add_le(pf.ftype, tvb(at + 6, 4))
    root:add_le(pf.atype, tvb(at + 10, 4))
    local kind = kind_of(ftype, atype)
    local name = kind and kind.name or string.format("%u/%u", ftype, atype)
    local type_item = root:add(pf.type, tvb(at + 6, 8), name)
    if not kind then
        type_item:add_proto_expert_info(ef.unknown, "Message kind " .. name .. " is not in the catalogue")
    end
    root:append_text(", " .. name)
    local info = name
    if fate ~= "delivered" then info = info .. " [" .. fate .. "]" end
    pinfo.cols.info = info

    local poff = at + catalogue.header_size
    local plen = flen - catalogue.header_size
    local held = n - poff
    local len_item = root:add(pf.len, plen)
    if plen > catalogue.max_payload then
        len_item:add_proto_expert_info(ef.oversize, string.format(
            "Payload of %d bytes, beyond the %d a frame carries: the relay refuses it",
            plen, catalogue.max_payload))
    end
    if kind and kind.record then
        add_payload(root, tvb, poff, plen, held, kind)
    else
        add_raw_payload(root, tvb, poff, plen, held, kind, name)
    end
    return n
end

-- The capture's link type: LINKTYPE_USER0 (147), Wireshark's encapsulation USER0.
local encap = (wtap_encaps and wtap_encaps.USER0) or wtap.USER0
DissectorTable.get("wtap_encap"):add(encap, hivo)
