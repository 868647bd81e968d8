// Path constraints: positions and rotations along a path. Main thread.

#include "Constraints.h"
#include "Attachment.h"

#include <math.h>

// Places a chain of bones along the path held by the target slot and turns them to follow it. An
// update first works out the gap before each point, then has the path sampled into triples of x, y
// and angle, and finally moves, scales and rotates the bones from those triples. Sampling either
// uses the path's stored curve lengths or, for constant speed, measures the curves in world space.
// The work arrays live in the constraint and are resized here, so each step must fill its buffer
// before the next one reads it.
static float* SizeBuffer(spPathBuffer* buffer, int count)
{
    if (buffer->count != count)
    {
        // The old contents are dropped, not copied, so after a size change the buffer has to be
        // filled again.
        SP_FREE(buffer->values);
        buffer->values = SP_MALLOC(float, count);
        buffer->count = count;
    }
    return buffer->values;
}

// Frees the five work buffers and the bones array; data, target and the bones themselves belong to
// others.
void spPathConstraint_dispose(spPathConstraint* self)
{
    SP_FREE(self->bones);
    SP_FREE(self->spaces.values);
    SP_FREE(self->positions.values);
    SP_FREE(self->world.values);
    SP_FREE(self->curves.values);
    SP_FREE(self->lengths.values);
    SP_FREE(self);
}

void spPathConstraint_setToSetupPose(spPathConstraint* self)
{
    const spPathConstraintData* data = self->data;
    self->position = data->position;
    self->spacing = data->spacing;
    self->mixRotate = data->mixRotate;
    self->mixX = data->mixX;
    self->mixY = data->mixY;
}

void spPathConstraint_update(spPathConstraint* self)
{
    const spAttachment* attachment = self->target->attachment;
    // The slot may hold another type of attachment or none, and then the bones are left alone.
    if (!attachment || attachment->type != SP_ATTACHMENT_PATH)
        return;
    float mixRotate = self->mixRotate, mixX = self->mixX, mixY = self->mixY;
    if (mixRotate == 0 && mixX == 0 && mixY == 0)
        return;
    const spPathConstraintData* data = self->data;
    int tangents = data->rotateMode == SP_ROTATE_MODE_TANGENT;
    int scale = data->rotateMode == SP_ROTATE_MODE_CHAIN_SCALE;
    // Tangent mode needs one point per bone. The other modes aim each bone at the next point, so
    // the last bone needs one more.
    int boneCount = self->bonesCount, spacesCount = tangents ? boneCount : boneCount + 1;
    spBone** bones = self->bones;
    float* spaces = SizeBuffer(&self->spaces, spacesCount);
    float* lengths = scale ? SizeBuffer(&self->lengths, boneCount) : 0;
    float spacing = self->spacing;
    // The first point lies exactly at position, with no gap before it.
    spaces[0] = 0;

    switch (data->spacingMode)
    {
    case SP_SPACING_MODE_PERCENT:
        for (int i = 0, n = spacesCount - 1; i < n; ++i)
        {
            if (scale)
            {
                const spBone* bone = bones[i];
                float setupLength = bone->data->length, x = setupLength * bone->a, y = setupLength * bone->c;
                // The bone's length in world space, as (a, c) is its x axis.
                lengths[i] = sqrtf(x * x + y * y);
            }
            spaces[i + 1] = spacing;
        }
        break;
    case SP_SPACING_MODE_PROPORTIONAL:
    {
        float sum = 0;
        for (int i = 0, n = spacesCount - 1; i < n; ++i)
        {
            const spBone* bone = bones[i];
            float setupLength = bone->data->length;
            // A bone with almost no length takes the plain spacing, as it has no usable length to
            // scale by.
            if (setupLength < 0.00001f)
            {
                if (scale)
                    lengths[i] = 0;
                spaces[i + 1] = spacing;
            }
            else
            {
                float x = setupLength * bone->a, y = setupLength * bone->c, length = sqrtf(x * x + y * y);
                if (scale)
                    lengths[i] = length;
                spaces[i + 1] = length;
                sum += length;
            }
        }
        if (sum > 0)
        {
            // Shares the path out by bone length. With three bones of length 10, 20 and 10 and
            // spacing 1, the factor is 4 / 40 = 0.1 and the gaps are 1, 2 and 1; sampling a path
            // of length 100 multiplies them by 100 / 4, giving 25, 50 and 25.
            sum = spacesCount / sum * spacing;
            for (int i = 1; i < spacesCount; ++i)
                spaces[i] *= sum;
        }
        break;
    }
    default:
    {
        int lengthSpacing = data->spacingMode == SP_SPACING_MODE_LENGTH;
        for (int i = 0, n = spacesCount - 1; i < n; ++i)
        {
            const spBone* bone = bones[i];
            float setupLength = bone->data->length;
            if (setupLength < 0.00001f)
            {
                if (scale)
                    lengths[i] = 0;
                spaces[i + 1] = spacing;
            }
            else
            {
                float x = setupLength * bone->a, y = setupLength * bone->c, length = sqrtf(x * x + y * y);
                if (scale)
                    lengths[i] = length;
                // Carries the spacing into the bone's world scale. For setup length 50, world
                // length 100 and spacing 10, length mode gives 60 * 100 / 50 = 120, and the fixed
                // mode gives 20.
                spaces[i + 1] = (lengthSpacing ? setupLength + spacing : spacing) * length / setupLength;
            }
        }
    }
    }

    // Must come after the gaps are filled, since it reads them from self->spaces.
    float* positions = spPathConstraint_computeWorldPositions(self, (spPathAttachment*)attachment, spacesCount, tangents);
    float boneX = positions[0], boneY = positions[1], offsetRotation = data->offsetRotation;
    int tip;
    // In chain mode without an offset, each bone starts at the previous bone's real tip, not at
    // the sampled point.
    if (offsetRotation == 0)
        tip = data->rotateMode == SP_ROTATE_MODE_CHAIN;
    else
    {
        tip = SP_FALSE;
        const spBone* p = self->target->bone;
        // A mirrored target bone has a negative determinant, which reverses the direction of the
        // offset.
        offsetRotation *= p->a * p->d - p->b * p->c > 0 ? SP_DEG_RAD : -SP_DEG_RAD;
    }
    // p indexes the triple of the point after bone i, while boneX and boneY hold the point where
    // bone i starts.
    for (int i = 0, p = 3; i < boneCount; ++i, p += 3)
    {
        spBone* bone = bones[i];
        bone->worldX += (boneX - bone->worldX) * mixX;
        bone->worldY += (boneY - bone->worldY) * mixY;
        float x = positions[p], y = positions[p + 1], dx = x - boneX, dy = y - boneY;
        if (scale)
        {
            float length = lengths[i];
            if (length != 0)
            {
                // Stretches the x axis to span the gap to the next point. A gap of 30 for a length
                // of 20 at mix 0.5 gives (1.5 - 1) * 0.5 + 1 = 1.25.
                float s = (sqrtf(dx * dx + dy * dy) / length - 1) * mixRotate + 1;
                bone->a *= s;
                bone->c *= s;
            }
        }
        boneX = x;
        boneY = y;
        if (mixRotate > 0)
        {
            float a = bone->a, c = bone->c, r;
            // Tangent mode uses the angle at the bone's own point. Without a gap, two points
            // coincide and give no direction, so the sampled angle of the next point is used
            // instead.
            if (tangents)
                r = positions[p - 1];
            else if (spaces[i + 1] == 0)
                r = positions[p + 2];
            else
                r = atan2f(dy, dx);
            r -= atan2f(c, a);
            if (tip)
            {
                float cosine = cosf(r), sine = sinf(r), length = bone->data->length;
                // Moves the next start from the sampled point towards this bone's tip after
                // rotation; at a mix of 1 it is exactly the tip.
                boneX += (length * (cosine * a - sine * c) - dx) * mixRotate;
                boneY += (length * (sine * a + cosine * c) - dy) * mixRotate;
            }
            else
                r += offsetRotation;
            // Wrapped before mixing so that a partial mix turns the short way.
            r = _spWrapPi(r) * mixRotate;
            _spBone_rotateWorld(bone, r);
        }
        // The changes above went straight into the world values, so the applied pose is brought
        // back in line with them.
        spBone_updateAppliedTransform(bone);
    }
}

// Extends the path in a straight line before its start. p is negative here, so the point moves
// back along the direction from the first point to its handle.
static void AddBeforePosition(float p, const float* temp, int i, float* out, int o)
{
    float x1 = temp[i], y1 = temp[i + 1], dx = temp[i + 2] - x1, dy = temp[i + 3] - y1, r = atan2f(dy, dx);
    out[o] = x1 + p * cosf(r);
    out[o + 1] = y1 + p * sinf(r);
    out[o + 2] = r;
}

// The same beyond the end: p is the distance past the last point, along the line from its handle.
static void AddAfterPosition(float p, const float* temp, int i, float* out, int o)
{
    float x1 = temp[i + 2], y1 = temp[i + 3], dx = x1 - temp[i], dy = y1 - temp[i + 1], r = atan2f(dy, dx);
    out[o] = x1 + p * cosf(r);
    out[o + 1] = y1 + p * sinf(r);
    out[o + 2] = r;
}

// Evaluates a cubic Bezier curve at p from 0 to 1. The angle is written only if tangents is set or
// p takes the early exit.
static void AddCurvePosition(float p, float x1, float y1, float cx1, float cy1, float cx2, float cy2, float x2, float y2,
                             float* out, int o, int tangents)
{
    // NaN arrives when a length of zero was divided by; the start of the curve then stands in.
    if (p == 0 || isnan(p))
    {
        out[o] = x1;
        out[o + 1] = y1;
        out[o + 2] = atan2f(cy1 - y1, cx1 - x1);
        return;
    }
    float tt = p * p, ttt = tt * p, u = 1 - p, uu = u * u, uuu = uu * u;
    float ut = u * p, ut3 = ut * 3, uut3 = u * ut3, utt3 = ut3 * p;
    float x = x1 * uuu + cx1 * uut3 + cx2 * utt3 + x2 * ttt, y = y1 * uuu + cy1 * uut3 + cy2 * utt3 + y2 * ttt;
    out[o] = x;
    out[o + 1] = y;
    if (tangents)
    {
        // The tangent runs from a point on the quadratic through the first three control points to
        // the curve point. Near p = 0 the two almost coincide, so the first handle gives the
        // direction.
        if (p < 0.001f)
            out[o + 2] = atan2f(cy1 - y1, cx1 - x1);
        else
            out[o + 2] = atan2f(y - (y1 * uu + cy1 * ut * 2 + cy2 * tt), x - (x1 * uu + cx1 * ut * 2 + cx2 * tt));
    }
}

// From *curve upward, the first curve whose cumulative length reaches p;
// returns the position within that curve in [0, 1].
static float FindCurve(const float* lengths, float p, int* curve)
{
    // There is no bound on the index, so p must not exceed the last length. Callers wrap p or
    // handle the overshoot first; NaN stops at once because its comparison is false.
    for (;; ++*curve)
    {
        float length = lengths[*curve];
        if (p > length)
            continue;
        if (*curve == 0)
            return p / length;
        float prev = lengths[*curve - 1];
        return (p - prev) / (length - prev);
    }
}

static void WorldPoints(spPathAttachment* path, spSlot* slot, int start, int count, float* out, int offset)
{
    spVertexAttachment_computeWorldVertices(&path->super, slot, start, count, out, offset, 2);
}

// Samples spacesCount points, each the running sum of the gaps beyond position. Points outside an
// open path continue in a straight line, and those on a closed path wrap around.
float* spPathConstraint_computeWorldPositions(spPathConstraint* self, spPathAttachment* path, int spacesCount, int tangents)
{
    spSlot* target = self->target;
    float position = self->position;
    float* spaces = self->spaces.values;
    // Three floats per point. The extra two leave room for update, which in tangent mode still
    // loads an x and y after the last point.
    float* out = SizeBuffer(&self->positions, spacesCount * 3 + 2);
    int closed = path->closed;
    // Each knot takes six floats: handle, point, handle. prevCurve records what the world buffer
    // holds: -1 for nothing yet, -2 for the start and -3 for the end of an open path.
    int verticesLength = path->super.worldVerticesLength, curveCount = verticesLength / 6, prevCurve = -1;
    const spPathConstraintData* data = self->data;

    if (!path->constantSpeed)
    {
        const float* lengths = path->lengths;
        // Becomes the index of the last curve. With 24 floats, or four knots, that is 3 when
        // closed and 2 when open, as an open path has no curve back to the start.
        curveCount -= closed ? 1 : 2;
        float pathLength = lengths[curveCount];
        if (data->positionMode == SP_POSITION_MODE_PERCENT)
            position *= pathLength;
        float multiplier = data->spacingMode == SP_SPACING_MODE_PERCENT       ? pathLength
                           : data->spacingMode == SP_SPACING_MODE_PROPORTIONAL ? pathLength / spacesCount
                                                                              : 1;
        float* world = SizeBuffer(&self->world, 8);
        for (int i = 0, o = 0, curve = 0; i < spacesCount; ++i, o += 3)
        {
            float space = spaces[i] * multiplier;
            position += space;
            float p = position;
            if (closed)
            {
                // fmodf keeps the sign, so -10 on a path of length 100 stays -10 and then becomes
                // 90.
                p = fmodf(p, pathLength);
                if (p < 0)
                    p += pathLength;
                // Wrapping can take p back to an earlier curve, so the search starts over.
                curve = 0;
            }
            else if (p < 0)
            {
                if (prevCurve != -2)
                {
                    prevCurve = -2;
                    // Skips the leading handle and loads the first point and the handle after it.
                    WorldPoints(path, target, 2, 4, world, 0);
                }
                AddBeforePosition(p, world, 0, out, o);
                continue;
            }
            else if (p > pathLength)
            {
                if (prevCurve != -3)
                {
                    prevCurve = -3;
                    WorldPoints(path, target, verticesLength - 6, 4, world, 0);
                }
                AddAfterPosition(p - pathLength, world, 0, out, o);
                continue;
            }
            p = FindCurve(lengths, p, &curve);
            if (curve != prevCurve)
            {
                prevCurve = curve;
                if (closed && curve == curveCount)
                {
                    // The closing curve runs over the end of the vertex array, so it is loaded in
                    // two halves: the last point with its handle, then the first handle with its
                    // point.
                    WorldPoints(path, target, verticesLength - 4, 4, world, 0);
                    WorldPoints(path, target, 0, 4, world, 4);
                }
                else
                    WorldPoints(path, target, curve * 6 + 2, 8, world, 0);
            }
            // Angles are also needed where the gap is zero, because update then reads them in
            // place of a direction.
            AddCurvePosition(p, world[0], world[1], world[2], world[3], world[4], world[5], world[6], world[7], out, o,
                             tangents || (i > 0 && space == 0));
        }
        return out;
    }

    float* world;
    if (closed)
    {
        // Lays the curves end to end so that curve i starts at float i * 6. For 24 floats this
        // makes 26: 22 from offset 2, the leading handle, and the first point again to close the
        // loop.
        verticesLength += 2;
        world = SizeBuffer(&self->world, verticesLength);
        WorldPoints(path, target, 2, verticesLength - 4, world, 0);
        WorldPoints(path, target, 0, 2, world, verticesLength - 4);
        world[verticesLength - 2] = world[0];
        world[verticesLength - 1] = world[1];
    }
    else
    {
        curveCount--;
        // An open path drops its two outermost handles, which no curve uses.
        verticesLength -= 4;
        world = SizeBuffer(&self->world, verticesLength);
        WorldPoints(path, target, 2, verticesLength, world, 0);
    }

    float* curves = SizeBuffer(&self->curves, curveCount);
    float pathLength = 0;
    float x1 = world[0], y1 = world[1];
    for (int i = 0, w = 2; i < curveCount; ++i, w += 6)
    {
        float cx1 = world[w], cy1 = world[w + 1], cx2 = world[w + 2], cy2 = world[w + 3], x2 = world[w + 4], y2 = world[w + 5];
        // Measures the curve as four straight steps by forward differences. With a step of 1/4 the
        // factors are 3 / 4, 3 / 16 and 6 / 64, so later steps need additions only.
        float tmpx = (x1 - cx1 * 2 + cx2) * 0.1875f, tmpy = (y1 - cy1 * 2 + cy2) * 0.1875f;
        float dddx = ((cx1 - cx2) * 3 - x1 + x2) * 0.09375f, dddy = ((cy1 - cy2) * 3 - y1 + y2) * 0.09375f;
        float ddx = tmpx * 2 + dddx, ddy = tmpy * 2 + dddy;
        float dx = (cx1 - x1) * 0.75f + tmpx + dddx * 0.16666667f, dy = (cy1 - y1) * 0.75f + tmpy + dddy * 0.16666667f;
        pathLength += sqrtf(dx * dx + dy * dy);
        dx += ddx;
        dy += ddy;
        ddx += dddx;
        ddy += dddy;
        pathLength += sqrtf(dx * dx + dy * dy);
        dx += ddx;
        dy += ddy;
        pathLength += sqrtf(dx * dx + dy * dy);
        // Includes the dddx that was not added to ddx after the previous step.
        dx += ddx + dddx;
        dy += ddy + dddy;
        pathLength += sqrtf(dx * dx + dy * dy);
        // Running total over the curves, the form that FindCurve expects.
        curves[i] = pathLength;
        x1 = x2;
        y1 = y2;
    }

    if (data->positionMode == SP_POSITION_MODE_PERCENT)
        position *= pathLength;
    float multiplier = data->spacingMode == SP_SPACING_MODE_PERCENT       ? pathLength
                       : data->spacingMode == SP_SPACING_MODE_PROPORTIONAL ? pathLength / spacesCount
                                                                          : 1;
    float* segments = self->segments;
    float curveLength = 0;
    float cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0, x2 = 0, y2 = 0;
    for (int i = 0, o = 0, curve = 0, segment = 0; i < spacesCount; ++i, o += 3)
    {
        float space = spaces[i] * multiplier;
        position += space;
        float p = position;
        if (closed)
        {
            p = fmodf(p, pathLength);
            if (p < 0)
                p += pathLength;
            curve = 0;
        }
        else if (p < 0)
        {
            AddBeforePosition(p, world, 0, out, o);
            continue;
        }
        else if (p > pathLength)
        {
            // verticesLength was already reduced for an open path, so this picks the last handle
            // and point in world.
            AddAfterPosition(p - pathLength, world, verticesLength - 4, out, o);
            continue;
        }
        p = FindCurve(curves, p, &curve);
        // Points on the same curve reuse its control points and segment table.
        if (curve != prevCurve)
        {
            prevCurve = curve;
            int ii = curve * 6;
            x1 = world[ii];
            y1 = world[ii + 1];
            cx1 = world[ii + 2];
            cy1 = world[ii + 3];
            cx2 = world[ii + 4];
            cy2 = world[ii + 5];
            x2 = world[ii + 6];
            y2 = world[ii + 7];
            // The same differences with ten steps: a step of 0.1 gives the factors 0.3, 0.03 and
            // 0.006.
            float tmpx = (x1 - cx1 * 2 + cx2) * 0.03f, tmpy = (y1 - cy1 * 2 + cy2) * 0.03f;
            float dddx = ((cx1 - cx2) * 3 - x1 + x2) * 0.006f, dddy = ((cy1 - cy2) * 3 - y1 + y2) * 0.006f;
            float ddx = tmpx * 2 + dddx, ddy = tmpy * 2 + dddy;
            float dx = (cx1 - x1) * 0.3f + tmpx + dddx * 0.16666667f, dy = (cy1 - y1) * 0.3f + tmpy + dddy * 0.16666667f;
            curveLength = sqrtf(dx * dx + dy * dy);
            segments[0] = curveLength;
            for (int s = 1; s < 8; ++s)
            {
                dx += ddx;
                dy += ddy;
                ddx += dddx;
                ddy += dddy;
                curveLength += sqrtf(dx * dx + dy * dy);
                segments[s] = curveLength;
            }
            dx += ddx;
            dy += ddy;
            curveLength += sqrtf(dx * dx + dy * dy);
            segments[8] = curveLength;
            dx += ddx + dddx;
            dy += ddy + dddy;
            curveLength += sqrtf(dx * dx + dy * dy);
            segments[9] = curveLength;
            segment = 0;
        }
        // Turns the fraction of the curve into a distance on the finer ten-step measure.
        p *= curveLength;
        for (;; ++segment)
        {
            float length = segments[segment];
            // The limit of 9 keeps the index inside the table if rounding puts p slightly past the
            // end.
            if (p > length && segment < 9)
                continue;
            if (segment == 0)
                p /= length;
            else
            {
                float prev = segments[segment - 1];
                // Whole segments plus the part of the current one. Halfway through segment 3 gives
                // 3.5, which the 0.1 below turns into curve parameter 0.35.
                p = segment + (p - prev) / (length - prev);
            }
            break;
        }
        AddCurvePosition(p * 0.1f, x1, y1, cx1, cy1, cx2, cy2, x2, y2, out, o, tangents || (i > 0 && space == 0));
    }
    return out;
}
