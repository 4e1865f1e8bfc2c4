// orlek-lv2-scale-points: puts plain values into the scale points of the LV2
// bundle's dsp.ttl, run by the build right after JUCE's manifest helper wrote it.
//
// JUCE's generator describes a stepped parameter with lv2:minimum and
// lv2:maximum in the parameter's own units but gives each scale point its
// normalised value (step k of n as k / (n - 1)). Hosts, JUCE's own LV2 host
// included, take a scale point's rdf:value in the parameter's units and send it
// back as such, so a choice of 0..4 would show the wrong labels and set the
// wrong values. Each scale point of such a parameter becomes
// minimum + k * (maximum - minimum) / (n - 1). A parameter whose points are not
// that normalised sequence is left as it is, so a fixed generator needs nothing.
//
// Usage: orlek-lv2-scale-points <dsp.ttl>. The file is replaced through a
// temporary file beside it; exit code 1 with one line on standard error when it
// cannot be read or written.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
std::optional<double> parseNumber (const std::string& text)
{
    try
    {
        std::size_t used = 0;
        const double value = std::stod (text, &used);
        if (used == text.size() && std::isfinite (value))
            return value;
    }
    catch (const std::exception&)
    {
    }
    return std::nullopt;
}

std::string formatNumber (double value)
{
    if (value == std::round (value) && std::abs (value) < 1.0e15)
        return std::to_string (static_cast<long long> (value));

    char text[32];
    std::snprintf (text, sizeof (text), "%.9g", value);
    return text;
}

// One statement of the file (a parameter, the plug-in, a group...), from its
// first line to the line that ends it with " .".
struct Statement
{
    std::size_t first = 0;
    std::size_t last = 0;
};

// Rewrites the scale points of lines[first..last]; false when nothing changed.
bool rewriteScalePoints (std::vector<std::string>& lines, const Statement& statement)
{
    static const std::regex minimumLine (R"(^\tlv2:minimum (\S+)\s*;?\s*$)");
    static const std::regex maximumLine (R"(^\tlv2:maximum (\S+?)\s*(;|\.)?\s*$)");
    static const std::regex valueLine (R"(^(\t\trdf:value )(\S+)( ;)\s*$)");

    std::optional<double> minimum, maximum;
    std::vector<std::size_t> points;
    std::vector<double> values;

    for (std::size_t i = statement.first; i <= statement.last; ++i)
    {
        std::smatch match;
        if (std::regex_match (lines[i], match, minimumLine))
            minimum = parseNumber (match[1]);
        else if (std::regex_match (lines[i], match, maximumLine))
            maximum = parseNumber (match[1]);
        else if (std::regex_match (lines[i], match, valueLine))
        {
            const auto value = parseNumber (match[2]);
            if (! value)
                return false;
            points.push_back (i);
            values.push_back (*value);
        }
    }

    if (! minimum || ! maximum || points.size() < 2)
        return false;

    const double steps = static_cast<double> (points.size() - 1);
    for (std::size_t k = 0; k < values.size(); ++k)
        if (std::abs (values[k] - static_cast<double> (k) / steps) > 1.0e-4)
            return false; // not the normalised sequence

    bool changed = false;
    for (std::size_t k = 0; k < points.size(); ++k)
    {
        const double plain = *minimum + static_cast<double> (k) * (*maximum - *minimum) / steps;
        std::smatch match;
        std::regex_match (lines[points[k]], match, valueLine);
        auto rewritten = match[1].str() + formatNumber (plain) + match[3].str();
        changed = changed || rewritten != lines[points[k]];
        lines[points[k]] = std::move (rewritten);
    }
    return changed;
}

bool endsStatement (const std::string& line)
{
    const auto end = line.find_last_not_of (" \t\r");
    return end != std::string::npos && line[end] == '.' && end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == ']');
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: orlek-lv2-scale-points <dsp.ttl>\n";
        return 1;
    }

    const std::filesystem::path path (argv[1]);
    std::ifstream in (path);
    if (! in)
    {
        std::cerr << "orlek-lv2-scale-points: cannot read " << path.string() << "\n";
        return 1;
    }

    std::vector<std::string> lines;
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    in.close();

    Statement statement;
    bool inStatement = false;
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        if (! inStatement)
        {
            if (lines[i].empty() || lines[i][0] == '@')
                continue;
            statement.first = i;
            inStatement = true;
        }

        if (endsStatement (lines[i]))
        {
            statement.last = i;
            rewriteScalePoints (lines, statement);
            inStatement = false;
        }
    }

    auto temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out (temporary, std::ios::trunc);
        for (const auto& line : lines)
            out << line << '\n';
        out.flush();
        if (! out)
        {
            std::cerr << "orlek-lv2-scale-points: cannot write " << temporary.string() << "\n";
            std::filesystem::remove (temporary);
            return 1;
        }
    }

    std::error_code error;
    std::filesystem::rename (temporary, path, error);
    if (error)
    {
        std::cerr << "orlek-lv2-scale-points: cannot replace " << path.string() << ": " << error.message() << "\n";
        std::filesystem::remove (temporary);
        return 1;
    }

    return 0;
}
