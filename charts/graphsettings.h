#pragma once

// What the graph window draws, as its toolbar buttons choose it and its settings keep it
// (section "frmGraph": "BarGraph", "LinGraph", "Sigma", "Delta", each "1" pressed or "0").
namespace kestrom::charts {

enum class GraphKind
{
    Line,
    Bar,
};

// Which list column the chart plots.
enum class GraphValue
{
    Size,
    Change,
};

struct GraphChoice
{
    GraphKind kind = GraphKind::Bar;
    GraphValue value = GraphValue::Size;

    friend bool operator==(const GraphChoice&, const GraphChoice&) = default;
};

// The stored choice; defaults bars and sizes. Each pair of keys is applied as the buttons of a
// group are pressed one after the other: "LinGraph" 1 gives lines whatever "BarGraph" says, and
// lines also when neither is 1; "Delta" 1 gives changes, and changes also when neither "Sigma"
// nor "Delta" is 1. A value that is not a whole number counts as its default.
[[nodiscard]] GraphChoice readGraphChoice();

// Stores the choice as the four button states.
void writeGraphChoice(const GraphChoice& choice);

} // namespace kestrom::charts
