// How the news server reads an account line of its users file: words split
// at blanks, tabs, vertical tabs and form feeds, a word that begins with a double quote running to the
// next double quote and kept whole without its quotes.
#pragma once

#include <string>
#include <vector>

inline bool is_news_server_space(char byte)
{
    return byte == ' ' || byte == '\t' || byte == '\v' || byte == '\f';
}

// quoted, when given, tells for each word whether it was a quoted one.
inline std::vector<std::string> news_server_words(const std::string& line, std::vector<bool>* quoted = nullptr)
{
    std::vector<std::string> words;
    size_t i = 0;
    for (;;) {
        while (i < line.size() && is_news_server_space(line[i]))
            i++;
        if (i == line.size())
            break;
        std::string word;
        bool is_quoted = line[i] == '"';
        if (is_quoted) {
            size_t close = line.find('"', i + 1);
            if (close == std::string::npos)
                close = line.size();
            word = line.substr(i + 1, close - i - 1);
            i = close < line.size() ? close + 1 : close;
        } else {
            while (i < line.size() && !is_news_server_space(line[i]))
                word += line[i++];
        }
        words.push_back(word);
        if (quoted)
            quoted->push_back(is_quoted);
    }
    return words;
}
