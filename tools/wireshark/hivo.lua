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
local CAPTURE_LOCAL = 0x100
local CAPTURE_HEADER = 16

local pf = {
    receiver = ProtoField.ether("hivo.receiver", "Receiver"),
    sender = ProtoField.ether("hivo.sender", "Sender"),
    flags = ProtoField.uint32("hivo.flags", "Capture flags", base.HEX),
    fate = ProtoField.uint32("hivo.fate", "Fate", base.DEC, FATES, 0x3),
    ["local"] = ProtoField.bool("hivo.local", "Taken on the relay socket", 32, nil, CAPTURE_LOCAL),
    mac = ProtoField.ether("hivo.mac", "Header MAC (receiver as sent, sender as received)"),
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
}

-- One ProtoField per record field: hivo.RECORD.FIELD.
local PROTO_FIELD = {
    u8 = ProtoField.uint8, u16 = ProtoField.uint16, u32 = ProtoField.uint32, u64 = ProtoField.uint64,
    s16 = ProtoField.int16, s32 = ProtoField.int32,
    text = ProtoField.string, chars = ProtoField.string, secret = ProtoField.string, bytes = ProtoField.bytes,
}

-- Wi-Fi keys cross the air in the clear; the tree shows them only when this is set.
hivo.prefs.show_keys = Pref.bool("Show Wi-Fi keys", false,
                                 "Show the Wi-Fi passphrases of join offers and settings pushes")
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
        else
            record_fields[rname][f.name] = PROTO_FIELD[f.type](abbrev, f.label)
        end
        pf[abbrev] = record_fields[rname][f.name]
    end
end

local all_fields = {}
for _, f in pairs(pf) do all_fields[#all_fields + 1] = f end
hivo.fields = all_fields
hivo.experts = { ef.short, ef.length, ef.count, ef.text, ef.lost }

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

-- Adds the fields of record `rname` found at `offset` of `tvb` (at most `avail` bytes there).
-- Fields that do not fit wholly are left out. Returns the count field's value, if any.
local function add_record(tree, tvb, offset, avail, rname)
    local rec = catalogue.records[rname]
    local values = {}
    for _, f in ipairs(rec.fields) do
        if f.offset + f.width > avail then break end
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
    return values
end

-- The first text of an entry, for its subtree's title.
local function entry_title(rname, values)
    for _, f in ipairs(catalogue.records[rname].fields) do
        if f.type == "text" and values[f.name] then return values[f.name] end
    end
    return ""
end

local function add_list(tree, tvb, offset, plen, rec, count, count_item)
    local list = rec.list
    local entry = catalogue.records[list.entry]
    local room = math.max(0, plen - rec.size)
    local fit = math.floor(room / list.entry_size)
    local shown = count
    if count < 0 then
        count_item:add_proto_expert_info(ef.count, string.format("Entry count %d is negative", count))
        shown = 0
    elseif count > list.max then
        count_item:add_proto_expert_info(ef.count, string.format(
            "Entry count %d is beyond the %d entries a frame holds", count, list.max))
    end
    if shown > fit then
        count_item:add_proto_expert_info(ef.count, string.format(
            "Entry count %d, but the %d bytes after the head hold %d entries", count, room, fit))
        shown = fit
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
local function add_payload(tree, tvb, offset, plen, kind)
    local rec = catalogue.records[kind.record]
    local sub = tree:add(hivo, tvb(offset, plen), rec.label)
    local values = add_record(sub, tvb, offset, plen, kind.record)
    local used = rec.size
    if plen < rec.size then
        sub:add_proto_expert_info(ef.length, string.format(
            "Payload of %d bytes, %s needs %d", plen, kind.name, rec.size))
        return
    end
    if rec.list then
        local count_field
        for _, f in ipairs(rec.fields) do
            if f.offset == rec.list.count_at then count_field = f end
        end
        local count = values[count_field.name] or 0
        local count_item = sub
        used = add_list(sub, tvb, offset, plen, rec, count, count_item)
    end
    if plen > used then
        tree:add(pf.trailer, tvb(offset + used, plen - used))
    end
end

function hivo.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "HIVO"
    local root = tree:add(hivo, tvb(), "Hivo mesh frame")
    local n = tvb:len()
    if n < CAPTURE_HEADER then
        root:add_proto_expert_info(ef.short, string.format("%d bytes, shorter than the %d-byte capture header",
                                                           n, CAPTURE_HEADER))
        pinfo.cols.info = "short capture"
        return n
    end
    root:add(pf.receiver, tvb(0, 6))
    root:add(pf.sender, tvb(6, 6))
    pinfo.cols.src = tostring(tvb(6, 6):ether())
    pinfo.cols.dst = tostring(tvb(0, 6):ether())
    local flags = tvb(12, 4):le_uint()
    local flags_item = root:add_le(pf.flags, tvb(12, 4))
    flags_item:add_le(pf.fate, tvb(12, 4))
    flags_item:add_le(pf["local"], tvb(12, 4))
    local fate = FATES[flags % 4]
    if flags % 4 ~= 0 then
        flags_item:add_proto_expert_info(ef.lost, "Frame " .. fate)
    end

    local at = CAPTURE_HEADER
    local flen = n - at
    if flen < catalogue.header_size then
        root:add_proto_expert_info(ef.short, string.format("%d bytes, shorter than the %d-byte mesh header",
                                                           flen, catalogue.header_size))
        pinfo.cols.info = "short frame"
        return n
    end
    root:add(pf.mac, tvb(at, 6))
    local ftype = tvb(at + 6, 4):le_uint()
    local atype = tvb(at + 10, 4):le_uint()
    root:add_le(pf.ftype, tvb(at + 6, 4))
    root:add_le(pf.atype, tvb(at + 10, 4))
    local kind = kind_of(ftype, atype)
    local name = kind and kind.name or string.format("%u/%u", ftype, atype)
    root:add(pf.type, tvb(at + 6, 8), name)
    root:append_text(", " .. name)
    local info = name
    if fate ~= "delivered" then info = info .. " [" .. fate .. "]" end
    pinfo.cols.info = info

    local poff = at + catalogue.header_size
    local plen = flen - catalogue.header_size
    root:add(pf.len, plen)
    if kind and kind.record then
        add_payload(root, tvb, poff, plen, kind)
    elseif plen > 0 then
        local size = kind and kind.size or 0
        local item = root:add(pf.payload, tvb(poff, plen))
        if plen ~= size then
            item:add_proto_expert_info(ef.length, string.format("Payload of %d bytes, %s carries %d",
                                                                plen, name, size))
        end
    elseif kind and kind.size > 0 then
        root:add_proto_expert_info(ef.length, string.format("No payload, %s carries %d", name, kind.size))
    end
    return n
end

-- The capture's link type: LINKTYPE_USER0 (147), Wireshark's encapsulation USER0.
local encap = (wtap_encaps and wtap_encaps.USER0) or wtap.USER0
DissectorTable.get("wtap_encap"):add(encap, hivo)
