#include <dravel_timeline_ops/ops.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include <dravel_log/log.hpp>

namespace dravel_timeline_ops::ops {

namespace {

using dravel_interval_utils::add_ticks;
using dravel_interval_utils::OverlapKind;
using dravel_interval_utils::sub_ticks;

bool is_selected(const std::vector<std::string>& selected, const std::string& id)
{
    return std::find(selected.begin(), selected.end(), id) != selected.end();
}

const std::optional<std::string>& group_of(const EditSegment& segment)
{
    static const std::optional<std::string> none;
    return segment.segment ? segment.segment->group : none;
}

bool stays_whole_when_collapsing(const EditSegment& segment)
{
    if (!segment.segment) return false;
    const auto& kind = segment.segment->kind.value;
    return std::holds_alternative<dravel_store::SceneTimelineSegmentKind_Layout>(kind) ||
           std::holds_alternative<dravel_store::SceneTimelineSegmentKind_ScreenZoom>(kind);
}

struct Pending {
    ChangeKind kind;
    EditSegment before; // the segment as it was (updates only)
    EditSegment after;
};

std::vector<SegmentChange> to_changes(const std::vector<Pending>& pending)
{
    std::vector<SegmentChange> out;
    out.reserve(pending.size());
    for (const Pending& p : pending) out.push_back({p.kind, p.after});
    return out;
}

} // namespace

std::vector<SegmentChange> cut_range(const std::vector<std::string>& selected, const EditSegmentMap& segments,
                                     Tick range_start, Tick range_end, bool collapse)
{
    const Tick rs = std::max<Tick>(range_start, 0);
    const Tick re = range_end;
    // An inverted range would make overlapping pieces; there is nothing sound to cut.
    if (re < rs) return {};

    std::set<std::uint32_t> cut_tracks;
    if (selected.empty()) {
        for (const auto& [id, segment] : segments) cut_tracks.insert(segment.track);
    } else {
        for (const std::string& id : selected) {
            if (auto it = segments.find(id); it != segments.end()) cut_tracks.insert(it->second.track);
        }
        if (cut_tracks.empty()) return {};
    }

    std::unordered_map<std::string, std::vector<const EditSegment*>> groups;
    for (const auto& [id, segment] : segments) {
        if (const auto& group = group_of(segment)) groups[*group].push_back(&segment);
    }

    std::vector<Pending> pending;
    std::set<std::string> removed;
    for (const auto& [id, segment] : segments) {
        if (!selected.empty() && !is_selected(selected, id)) continue;
        const Tick s = segment.start;
        const Tick e = segment.end();
        switch (dravel_interval_utils::check_overlap_range(rs, re, s, e)) {
        case OverlapKind::Disjoint: break;
        case OverlapKind::Covered:
            pending.push_back({ChangeKind::Remove, segment, segment});
            removed.insert(id);
            break;
        case OverlapKind::CoversStart: {
            EditSegment now = segment;
            now.start = re;
            now.duration = sub_ticks(e, re);
            if (now.clip_start) *now.clip_start = add_ticks(*now.clip_start, sub_ticks(re, s));
            pending.push_back({ChangeKind::Update, segment, std::move(now)});
            break;
        }
        case OverlapKind::CoversEnd: {
            EditSegment now = segment;
            now.duration = sub_ticks(rs, s);
            pending.push_back({ChangeKind::Update, segment, std::move(now)});
            break;
        }
        case OverlapKind::CoversMiddle: {
            if (collapse && stays_whole_when_collapsing(segment)) {
                EditSegment now = segment;
                now.duration = sub_ticks(now.duration, sub_ticks(re, rs));
                pending.push_back({ChangeKind::Update, segment, std::move(now)});
                break;
            }
            EditSegment head = segment;
            head.duration = sub_ticks(rs, s);
            pending.push_back({ChangeKind::Update, segment, std::move(head)});
            EditSegment tail = with_new_id(segment);
            tail.start = re;
            tail.duration = sub_ticks(e, re);
            if (tail.clip_start) *tail.clip_start = add_ticks(*tail.clip_start, sub_ticks(re, s));
            pending.push_back({ChangeKind::Insert, segment, std::move(tail)});
            break;
        }
        }
    }

    if (!collapse) return to_changes(pending);

    std::map<std::uint32_t, Tick> totals;
    for (const Pending& p : pending) {
        Tick& total = totals[p.after.track];
        switch (p.kind) {
        case ChangeKind::Insert: total = add_ticks(total, p.after.duration); break;
        case ChangeKind::Remove: total = sub_ticks(total, p.after.duration); break;
        case ChangeKind::Update: total = add_ticks(total, sub_ticks(p.after.duration, p.before.duration)); break;
        }
    }

    for (std::uint32_t track : cut_tracks) {
        std::vector<dravel_interval_utils::Interval> intervals;
        for (const auto& [id, segment] : segments) {
            if (segment.track == track) intervals.push_back({segment.start, segment.end()});
        }
        const auto mask = dravel_interval_utils::build_mask(intervals);
        for (const auto& gap : dravel_interval_utils::mask_gaps_in_range(mask, rs, re)) {
            totals[track] = sub_ticks(totals[track], sub_ticks(gap.end, gap.start));
        }
    }

    const EditSegmentMap after = apply_changes(segments, to_changes(pending));
    std::map<std::string, Tick> shifts;
    for (const auto& [id, segment] : after) {
        auto total = totals.find(segment.track);
        if (total != totals.end() && segment.start >= rs) shifts[id] = total->second;
    }

    const auto snapshot = shifts;
    for (const auto& [id, amount] : snapshot) {
        auto it = after.find(id);
        if (it == after.end()) continue;
        const auto& group = group_of(it->second);
        if (!group) continue;
        auto members = groups.find(*group);
        if (members == groups.end()) continue;
        for (const EditSegment* member : members->second) {
            // A member this cut removes gets no shift: an update after its
            // removal would bring it back.
            if (removed.count(member->id) || shifts.count(member->id) || member->start < rs) continue;
            shifts[member->id] = amount;
        }
    }

    for (Pending& p : pending) {
        if (p.kind == ChangeKind::Remove) continue;
        auto it = shifts.find(p.after.id);
        if (it == shifts.end()) continue;
        p.after.start = add_ticks(p.after.start, it->second);
        shifts.erase(it);
    }
    for (const auto& [id, amount] : shifts) {
        auto it = segments.find(id);
        if (it == segments.end()) {
            DRAVEL_ERROR("dravel_timeline_ops::ops::cut_range", "Segment not found: {} in cut_range", id);
            continue;
        }
        EditSegment moved = it->second;
        moved.start = add_ticks(moved.start, amount);
        pending.push_back({ChangeKind::Update, it->second, std::move(moved)});
    }
    return to_changes(pending);
}

std::vector<SegmentChange> split(const std::vector<std::string>& selected, const EditSegmentMap& segments, Tick t)
{
    std::vector<SegmentChange> out;
    for (const auto& [id, segment] : segments) {
        if (!selected.empty() && !is_selected(selected, segment.id)) continue;
        if (!(segment.start < t && t < segment.end())) continue;
        const Tick d = sub_ticks(t, segment.start);
        EditSegment head = segment;
        head.duration = d;
        EditSegment tail = with_new_id(segment);
        tail.start = t;
        tail.duration = sub_ticks(segment.duration, d);
        if (tail.clip_start) *tail.clip_start = add_ticks(*tail.clip_start, d);
        out.push_back({ChangeKind::Update, std::move(head)});
        out.push_back({ChangeKind::Insert, std::move(tail)});
    }
    return out;
}

std::vector<SegmentChange> extend_range(const std::vector<std::string>& selected, const EditSegmentMap& segments,
                                        Tick start, Tick end, Edge edge, bool shift)
{
    const bool left = edge == Edge::Left;
    const Tick anchor = left ? end : start;
    Tick x = sub_ticks(end, start);

    std::unordered_map<std::string, std::vector<const EditSegment*>> groups;
    std::vector<const EditSegment*> extended;
    for (const auto& [id, segment] : segments) {
        if (const auto& group = group_of(segment)) groups[*group].push_back(&segment);
        const bool touches = left ? (segment.start <= end && end < segment.end())
                                  : (segment.start < start && start <= segment.end());
        if (!touches) continue;
        if (!selected.empty() && !is_selected(selected, segment.id)) continue;
        extended.push_back(&segment);
        if (left) {
            if (segment.clip_start) x = std::min(x, *segment.clip_start);
        } else if (segment.source_duration) {
            x = std::min(x, sub_ticks(sub_ticks(*segment.source_duration, segment.clip_start.value_or(0)),
                                      segment.duration));
        }
    }

    std::vector<SegmentChange> out;
    std::map<std::uint32_t, Tick> track_amounts;
    for (const EditSegment* segment : extended) {
        EditSegment now = *segment;
        if (left) {
            now.start = sub_ticks(now.start, x);
            now.duration = add_ticks(now.duration, x);
            if (now.clip_start) *now.clip_start = sub_ticks(*now.clip_start, x);
        } else {
            now.duration = add_ticks(now.duration, x);
        }
        if (shift) {
            Tick& amount = track_amounts[segment->track];
            amount = add_ticks(amount, x);
        }
        out.push_back({ChangeKind::Update, std::move(now)});
    }
    if (!shift) return out;

    const EditSegmentMap after = apply_changes(segments, out);
    std::map<std::uint32_t, std::vector<const EditSegment*>> by_track;
    for (const auto& [id, segment] : after) by_track[segment.track].push_back(&segment);

    std::map<std::string, Tick> marks;
    std::vector<std::string> marked_on_tracks;
    for (const auto& [track, amount] : track_amounts) {
        auto& list = by_track[track];
        std::stable_sort(list.begin(), list.end(),
                         [](const EditSegment* a, const EditSegment* b) { return a->start < b->start; });
        if (left) {
            for (const EditSegment* segment : extended) {
                if (segment->track == track && marks.emplace(segment->id, amount).second) {
                    marked_on_tracks.push_back(segment->id);
                }
            }
        }
        for (const EditSegment* segment : list) {
            if (segment->start >= anchor && marks.emplace(segment->id, amount).second) {
                marked_on_tracks.push_back(segment->id);
            }
        }
    }
    for (const std::string& id : marked_on_tracks) {
        auto it = after.find(id);
        if (it == after.end()) continue;
        const auto& group = group_of(it->second);
        if (!group) continue;
        const Tick amount = marks.at(id);
        for (const EditSegment* member : groups[*group]) marks.emplace(member->id, amount);
    }

    for (SegmentChange& change : out) {
        auto it = marks.find(change.segment.id);
        if (it == marks.end()) continue;
        change.segment.start = add_ticks(change.segment.start, it->second);
        marks.erase(it);
    }
    for (const auto& [id, amount] : marks) {
        auto it = segments.find(id);
        if (it == segments.end()) continue;
        EditSegment moved = it->second;
        moved.start = add_ticks(moved.start, amount);
        out.push_back({ChangeKind::Update, std::move(moved)});
    }
    return out;
}

} // namespace dravel_timeline_ops::ops
