/*
 * Orders pipeline settings in two strengths, so one record can serve as a batch sort key and as a
 * cache key. In operator< the first differing field decides; StateLess asks it both ways round and
 * breaks a tie with the fields it skips. ViewMask stands apart and turns a view count into bits.
 */
#include "Graphics/RenderPipelineSettings.h"

#include <tuple>

namespace Veltrane
{
    bool RenderPipelineSettings::operator<(const RenderPipelineSettings& b) const
    {
        const RenderPipelineSettings& a = *this;
        if (a.cameraoverridelock != b.cameraoverridelock) return a.cameraoverridelock < b.cameraoverridelock;
        if (a.draworder != b.draworder) return a.draworder < b.draworder;
        // Must come before the distance: past this line both records hold the same flag, so
        // a.sorted gives the same direction whichever record is a.
        if (a.sorted != b.sorted) return a.sorted < b.sorted;
        if (a.blend != b.blend) return a.blend < b.blend;
        if (a.linestipple != b.linestipple) return a.linestipple < b.linestipple;
        // Sorted batches draw the farthest first.
        if (a.distance != b.distance) return a.sorted ? a.distance > b.distance : a.distance < b.distance;
        if (a.colorformats != b.colorformats) return a.colorformats < b.colorformats;
        // The cutoff is cut to a whole number, so 0.2 and 0.9 tie while 0.9 and 1.0 differ.
        auto rest = [](const RenderPipelineSettings& s) {
            return std::make_tuple(s.samples, s.depthformat, s.views, s.colorattachmentcount, s.polygonmode, s.skinning,
                                   s.refraction, s.nocolor, int(s.alphacutoff), s.depthwrite, s.cullbackfaces,
                                   s.frontface, s.primitives, s.tessellation);
        };
        const auto ra = rest(a), rb = rest(b);
        if (ra != rb) return ra < rb;
        // By owner, never locked: the culling thread orders its batches with
        // this and must never hold the last reference to a family. A gone
        // family counts as none, which comes first.
        bool agone = a.shaderfamily.expired(), bgone = b.shaderfamily.expired();
        // Two gone families tie, giving false in either order as a strict ordering requires.
        if (agone || bgone) return agone && !bgone;
        return a.shaderfamily.owner_before(b.shaderfamily);
    }

    bool RenderPipelineSettings::StateLess::operator()(const RenderPipelineSettings& a,
                                                       const RenderPipelineSettings& b) const
    {
        if (a < b) return true;
        if (b < a) return false;
        return std::make_tuple(a.depthtest, a.depthcompareop, a.subpass) <
               std::make_tuple(b.depthtest, b.depthcompareop, b.subpass);
    }

    unsigned ViewMask(int views)
    {
        // One bit per view: binary 11 is 3, binary 111111 is 63.
        if (views == 2) return 3;
        if (views == 6) return 63;
        return 0;
    }
}
