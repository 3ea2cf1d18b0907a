// A staged change file through the tokenizer and the change applier, on top of a configuration
// file. The result is written and read back unchanged; a change made with uci_change reads
// back as the very statement it stands for, whatever its value.
//
// Input: a value (up to a zero byte), then the staged text.
#include "fuzz_support.h"
#include "uci_config.h"
#include "uci_store.h"

namespace {

const char base[] = "config wifi-device 'wifi0'\n\toption channel '36'\n"
                    "config wifi-iface\n\toption ssid 'Home'\n\tlist network 'lan'\n"
                    "config wifi-iface 'guest'\n\toption disabled '1'\n";

void check_change_reads_back(const std::string &value)
{
    const char ops[] = {'\0', '|', '+'};
    for (char op : ops) {
        std::string change = uci_change(op, "wireless.guest.ssid", value);
        std::vector<uci_statement> statements;
        std::string error;
        FUZZ_CHECK(uci_tokenize(change + "\n", statements, error));
        FUZZ_CHECK(statements.size() == 1 && statements[0].words.size() == 1);
        std::string expect = (op ? std::string(1, op) : "") + "wireless.guest.ssid=" + value;
        FUZZ_CHECK(statements[0].words[0] == expect);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    check_change_reads_back(in.text());
    std::string_view staged = in.rest();

    uci_config config;
    std::string error;
    FUZZ_CHECK(uci_parse(base, config, error));
    std::vector<uci_statement> changes;
    if (!uci_tokenize(staged, changes, error)) {
        FUZZ_CHECK(error.rfind("Parse error (", 0) == 0);
        return 0;
    }
    for (const auto &change : changes)
        for (const auto &word : change.words)
            uci_apply(config, word);
    std::string written = uci_format(config);
    uci_config again;
    FUZZ_CHECK(uci_parse(written, again, error));
    FUZZ_CHECK(uci_format(again) == written);
    return 0;
}
