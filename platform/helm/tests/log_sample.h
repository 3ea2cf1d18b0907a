#pragma once

struct log_sample {
    // Writes a DEBUG, INFO, WARNING and ERROR record carrying `n`; returns the DEBUG record's line.
    static int write_records(int n);
};
