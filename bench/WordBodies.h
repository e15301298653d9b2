#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace morvalen::bench {

// Bodies of words from a fixed vocabulary, so that they hold as many distinct trigrams as
// text does (a body of one repeated letter would index as a single trigram).
class BodyWriter {
public:
    BodyWriter() : random_(20261218) {
        std::uniform_int_distribution<int> length(3, 9);
        std::uniform_int_distribution<int> letter('a', 'z');
        for (int i = 0; i < 5000; ++i) {
            std::string word;
            const int n = length(random_);
            for (int j = 0; j < n; ++j) word += static_cast<char>(letter(random_));
            words_.push_back(std::move(word));
        }
    }
    std::string body(int index, const char* extraWord) {
        std::string text = R"({"id":)" + std::to_string(index) + R"(,"text":")";
        if (extraWord != nullptr) text += std::string(extraWord) + " ";
        std::uniform_int_distribution<std::size_t> pick(0, words_.size() - 1);
        while (text.size() < 1010) text += words_[pick(random_)] + " ";
        text.resize(1022);
        return text + R"("})";
    }

private:
    std::mt19937 random_;
    std::vector<std::string> words_;
};

}  // namespace morvalen::bench
