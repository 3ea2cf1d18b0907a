// A text table: a header row and rows of cells, columns as wide as their widest cell.
#pragma once

#include <string>
#include <vector>

class text_table {
public:
    explicit text_table(std::vector<std::string> header) : header_(std::move(header)) {}
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    size_t size() const { return rows_.size(); }
    std::string render(const std::string &indent = "") const;

private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};
