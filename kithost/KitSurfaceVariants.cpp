// The kit surface's piece variants and user samples: the request queue, the job that prepares a piece's new
// sound on its own thread, its completion on the message thread, and the meter taps.
#include "kithost/KitSurface.h"

#include "kits/KitHostAccess.h"
#include "kits/KitModel.h"
#include "kits/LiveKit.h"
#include "platform/FileNames.h"
#include "sampler/PieceSound.h"
#include "sampler/SampleData.h"

#include <algorithm>
#include <set>

namespace halvek::drums
{
namespace
{
// Rethrows the stored exception to find its type. The pointer must not be null, since rethrowing a
// null exception_ptr is undefined; completeJob checks that before calling.
juce::String messageOf(const std::exception_ptr& error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const std::exception& e)
    {
        return platform::shownText(e.what());
    }
    catch (...)
    {
        return "unknown error";
    }
}

// Indexes are queued without a range check in requestUserSample and can outlast a kit, so they are
// checked here before they index the pieces.
bool validPiece(const LiveKit& live, int piece)
{
    return piece >= 0 && piece < static_cast<int>(live.model().pieces.size());
}

// References of the variant whose stem holds no sample in the prepared sound.
std::vector<std::string> missingReferences(const KitVariant& variant, const sampler::PieceSound& sound)
{
    // Walks the variant and the prepared sound by the same five indexes: articulation, alteration,
    // layer, robin and file. A reference used in several places is listed once for each place that
    // lacks a sample.
    std::vector<std::string> missing;
    for (std::size_t a = 0; a < variant.articulations.size(); ++a)
        for (std::size_t b = 0; b < variant.articulations[a].alterations.size(); ++b)
            for (std::size_t l = 0; l < variant.articulations[a].alterations[b].layers.size(); ++l)
            {
                const auto& robins = variant.articulations[a].alterations[b].layers[l].robins;
                for (std::size_t r = 0; r < robins.size(); ++r)
                    for (std::size_t s = 0; s < robins[r].files.size(); ++s)
                    {
                        // An empty reference names no file, so its absence is not reported.
                        if (robins[r].files[s].empty())
                            continue;
                        const sampler::PieceSound::Robin* robin = nullptr;
                        // The sound may hold fewer entries than the variant at some level. Each
                        // bound is tested before the next index is used, and a position the sound
                        // lacks counts as missing.
                        if (a < sound.articulations.size() && b < sound.articulations[a].alterations.size() &&
                            l < sound.articulations[a].alterations[b].layers.size() &&
                            r < sound.articulations[a].alterations[b].layers[l].robins.size())
                            robin = &sound.articulations[a].alterations[b].layers[l].robins[r];
                        if (robin == nullptr || s >= robin->files.size() || robin->files[s].sample == nullptr)
                            missing.push_back(robins[r].files[s]);
                    }
            }
    return missing;
}

// The worker of one job: builds the sound and writes only the job.
void runJob(KitSurface::Job& job, LiveKit& live)
{
    // An exception leaving a thread's function would end the program, so whatever is thrown is
    // kept in the job and reported later by completeJob.
    try
    {
        if (job.isUser)
        {
            auto made = live.makeUserSound(job.piece, job.userPath);
            job.result = std::move(made.sound);
            job.overview = std::move(made.overview);
        }
        else
        {
            job.result = live.prepare(job.piece, job.variant);
            const auto& piece = live.model().pieces[static_cast<std::size_t>(job.piece)];
            // The range test keeps a variant index such as -1 from reaching the vector. For a user
            // sample there are no references to compare, so missing stays empty.
            if (job.result != nullptr && job.variant >= 0 && job.variant < static_cast<int>(piece.variants.size()))
                job.missing = missingReferences(piece.variants[static_cast<std::size_t>(job.variant)], *job.result);
        }
    }
    catch (...)
    {
        job.error = std::current_exception();
    }
    // Must stay the last write. The release store pairs with the acquire load in loadVariant, so
    // once done reads true, the result, overview, missing list and error are visible to the
    // message thread.
    job.done.store(true, std::memory_order_release);
}

// Takes the first entry at each level, which is enough to read the sample rate and length of a
// user sound. The result can be null even when the levels are filled, if that file holds no
// sample.
const sampler::SampleData* firstSample(const sampler::PieceSound& sound)
{
    if (sound.articulations.empty() || sound.articulations[0].alterations.empty() ||
        sound.articulations[0].alterations[0].layers.empty() ||
        sound.articulations[0].alterations[0].layers[0].robins.empty() ||
        sound.articulations[0].alterations[0].layers[0].robins[0].files.empty())
        return nullptr;
    return sound.articulations[0].alterations[0].layers[0].robins[0].files[0].sample;
}

// "key=value" lines (split at CR, LF or both) that have a key.
std::vector<std::pair<std::string, std::string>> settingLines(const juce::String& text)
{
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& line : splitLines(text))
    {
        const int eq = line.indexOfChar('=');
        // Just the first equals sign splits the line: "a=b=c" gives key "a" and value "b=c". A
        // line starting with "=" is dropped, while "a=" is kept with an empty value, which asks
        // for no variant or no user sample.
        if (eq <= 0)
            continue;
        lines.emplace_back(line.substring(0, eq).toStdString(), line.substring(eq + 1).toStdString());
    }
    return lines;
}
} // namespace

KitSurface::Job::Job() = default;

KitSurface::Job::~Job()
{
    // A job is destroyed only after its worker was joined; this keeps a mistake from ending the program.
    if (thread.joinable())
        thread.join();
}

std::vector<VariantInfo> KitSurface::variants(const std::string& pieceId) const
{
    std::vector<VariantInfo> list;
    const auto* live = host.liveKit();
    if (live == nullptr)
        return list;
    const int piece = indexByName(live->model(), pieceId);
    if (piece < 0)
        return list;
    const auto installed = installedVariants.find(pieceId);
    // A piece without an entry in installedVariants is not checked, because nothing is known about
    // it. Its variants are then listed without the download tag.
    const bool checkInstalled = ! allVariantsInstalled && installed != installedVariants.end();
    for (const auto& variant : live->model().pieces[static_cast<std::size_t>(piece)].variants)
    {
        VariantInfo info{variant.id, variant.name, variant.tags};
        if (checkInstalled && ! variant.id.empty() && installed->second.count(variant.id) == 0)
            info.tags["download"] = std::string("1"); // a made string: g++ 12 takes the literal for an overlapping copy
        list.push_back(std::move(info));
    }
    return list;
}

// The variant index in use for each piece, read from the kit once per swap count. It is handed out
// by reference because completeJob and loadVariant write their changes into it; after a swap it
// must be fetched again, or indexes of the former kit would be used.
std::vector<int>& KitSurface::currentVariants()
{
    if (variantsGeneration != host.swapCount())
    {
        const auto* live = host.liveKit();
        variantsNow = live != nullptr ? live->variantIndexes() : std::vector<int>{};
        variantsGeneration = host.swapCount();
    }
    return variantsNow;
}

// Tied to the kit's path and not to the swap count, unlike the other caches here. Reloading the
// same kit therefore keeps the user's choices, while another path, or no kit at all, drops them.
std::map<std::string, std::string>& KitSurface::chosenVariants()
{
    const auto* live = host.liveKit();
    const auto path = live != nullptr ? live->path() : std::string();
    if (path != chosenFor)
    {
        chosen.clear();
        chosenFor = path;
    }
    return chosen;
}

// State of the user pieces, with one slot per piece of the kit and rebuilt when the swap count
// changes. The requested path is what was last asked for; applied, overview, sample rate and
// frames describe what a finished job installed, so the two can differ while work is pending or
// after a failure.
const KitSurface::UserSampleState& KitSurface::userSamples()
{
    if (userState.generation != host.swapCount())
    {
        const auto* live = host.liveKit();
        const auto count = live != nullptr ? live->model().pieces.size() : 0;
        userState = UserSampleState{};
        userState.generation = host.swapCount();
        userState.requested.assign(count, {});
        userState.applied.assign(count, {});
        userState.overview.assign(count, {});
        userState.sampleRate.assign(count, 0.0);
        userState.frames.assign(count, 0);
    }
    return userState;
}

// The id of the variant installed now, leaving queued and running work aside. It is empty when the
// piece is unknown or its index is -1.
std::string KitSurface::currentVariantId(const std::string& pieceId)
{
    const auto* live = host.liveKit();
    if (live == nullptr)
        return {};
    const int piece = indexByName(live->model(), pieceId);
    const auto& variants = currentVariants();
    if (piece < 0 || piece >= static_cast<int>(variants.size()))
        return {};
    const int variant = variants[static_cast<std::size_t>(piece)];
    const auto& list = live->model().pieces[static_cast<std::size_t>(piece)].variants;
    return variant >= 0 && variant < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(variant)].id
                                                                   : std::string();
}

// The variant the piece is heading for, so a display can show a pick before its sound is ready.
// The order is the newest queued request, then the running job, then the installed variant. With A
// installed, B loading and C queued, the answer is C.
std::string KitSurface::currentVariant(const std::string& pieceId)
{
    const auto* live = host.liveKit();
    if (live == nullptr)
        return {};
    const int piece = indexByName(live->model(), pieceId);
    if (piece < 0)
        return {};
    const auto& list = live->model().pieces[static_cast<std::size_t>(piece)].variants;
    const auto idOf = [&list](int variant)
    {
        return variant >= 0 && variant < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(variant)].id
                                                                       : std::string();
    };
    // Searched from the back since later requests replace earlier ones. Variant -2 means whichever
    // one is current, so it says nothing about a new target and is passed over.
    for (auto request = requests.rbegin(); request != requests.rend(); ++request)
        if ((*request)->piece == piece && ! (*request)->isUser && ! (*request)->cancelled && (*request)->variant != -2)
            return idOf((*request)->variant);
    // The piece index of a job counts in the kit it was started for; after a swap the same number
    // may be another piece.
    if (job != nullptr && job->piece == piece && ! job->isUser && job->generation == host.swapCount())
    {
        // The error may be read once done is seen as true, since the worker can still be writing
        // it before that. The && keeps that order. A failed job will not be installed, so the
        // answer falls through to the present variant.
        const bool failed = job->done.load(std::memory_order_acquire) && job->error != nullptr;
        if (! failed)
            return idOf(job->variant);
    }
    return currentVariantId(pieceId);
}

bool KitSurface::variantMissing(const std::string& pieceId)
{
    if (! offersVariantDownloads || allVariantsInstalled)
        return false;
    const auto& choices = chosenVariants();
    const auto chosenIt = choices.find(pieceId);
    // A stored choice goes first because pickVariant remembers an id even when the kit does not
    // offer it, and such an id appears in neither the queue nor the job.
    const auto variant = chosenIt != choices.end() ? chosenIt->second : currentVariant(pieceId);
    const auto installed = installedVariants.find(pieceId);
    if (variant.empty() || installed == installedVariants.end())
        return false;
    return installed->second.count(variant) == 0;
}

bool KitSurface::pieceLoading(const std::string& pieceId)
{
    const auto* live = host.liveKit();
    if (live == nullptr || ! live->readingSamples())
        return false;
    const int piece = indexByName(live->model(), pieceId);
    if (piece < 0)
        return false;
    // The remembered indexes belong to one kit, so they are dropped when the swap count moves on.
    if (completeGeneration != host.swapCount())
    {
        completePieces.clear();
        completeGeneration = host.swapCount();
    }
    if (completePieces.count(piece) != 0)
        return false;
    const auto* sound = live->installedSound(piece);
    if (sound == nullptr)
        return false;
    // One robin that is not ready makes the whole piece count as loading. A walk that finds them
    // all ready is remembered, so that repeated calls do not go through every robin again.
    for (const auto& articulation : sound->articulations)
        for (const auto& alteration : articulation.alterations)
            for (const auto& layer : alteration.layers)
                for (const auto& robin : layer.robins)
                    if (! robin.loadedFlag.ready())
                        return true;
    completePieces.insert(piece);
    return false;
}

// Gives -1 both for an unknown piece and for one that is not of the user type, so callers need a
// single test.
int KitSurface::userPieceIndex(const std::string& pieceId) const
{
    const auto* live = host.liveKit();
    if (live == nullptr)
        return -1;
    const int piece = indexByName(live->model(), pieceId);
    return piece >= 0 && live->model().pieces[static_cast<std::size_t>(piece)].type == PieceType::user ? piece : -1;
}

// Stays 0.0 until a user sample has been installed, and returns to 0.0 when it is cleared.
double KitSurface::userSampleRate(const std::string& pieceId)
{
    const int piece = userPieceIndex(pieceId);
    const auto& samples = userSamples();
    return piece >= 0 && piece < static_cast<int>(samples.sampleRate.size())
               ? samples.sampleRate[static_cast<std::size_t>(piece)]
               : 0.0;
}

// One "piece=variant" line per stored choice, ordered by piece id as the map is. applyVariants
// reads the same form back.
juce::String KitSurface::variantsText()
{
    juce::StringArray lines;
    for (const auto& [piece, variant] : chosenVariants())
        lines.add(juce::String(piece) + "=" + juce::String(variant));
    return lines.joinIntoString("\n");
}

juce::String KitSurface::normalisedVariants(const juce::String& text)
{
    const auto* live = host.liveKit();
    if (live == nullptr)
        return {};
    std::map<std::string, std::string> given;
    for (const auto& line : juce::StringArray::fromTokens(text, "\n", ""))
    {
        const int equals = line.indexOfChar('=');
        if (equals >= 0 && equals + 1 < line.length())
            given[line.substring(0, equals).toStdString()] = line.substring(equals + 1).toStdString();
    }
    const auto choices = chosenVariants();
    juce::String out;
    // Writes a line for each piece of the kit in the kit's order, so differently ordered texts
    // come out alike and ids the kit does not know vanish. A stored choice takes precedence over
    // the installed variant.
    for (const auto& piece : live->model().pieces)
    {
        const auto current = currentVariantId(piece.id);
        std::string variant = current;
        if (const auto chosenIt = choices.find(piece.id); chosenIt != choices.end())
            variant = chosenIt->second;
        else if (const auto givenIt = given.find(piece.id); givenIt != given.end() && givenIt->second == current)
            variant = givenIt->second;
        out << juce::String(piece.id) << "=" << juce::String(variant) << "\n";
    }
    return out;
}

// The weight of a queued request in the same units startJob gives its job: the sample files of the
// variant, or 1 for a user sample. A variant with 40 files counts 40. A request that would load
// nothing, such as variant -1, counts 0.
int KitSurface::requestUnits(const VariantRequest& request)
{
    if (request.cancelled || request.isUser)
        return 1;
    const auto* live = host.liveKit();
    if (live == nullptr || ! validPiece(*live, request.piece))
        return 0;
    int variant = request.variant;
    // Resolved as loadVariant will resolve it, so that the count matches the job that will run.
    if (variant == -2)
    {
        const auto& now = currentVariants();
        variant = request.piece < static_cast<int>(now.size()) ? now[static_cast<std::size_t>(request.piece)] : -1;
    }
    const auto& variants = live->model().pieces[static_cast<std::size_t>(request.piece)].variants;
    if (variant < 0 || variant >= static_cast<int>(variants.size()))
        return 0;
    return countSampleFiles(variants[static_cast<std::size_t>(variant)]);
}

// A finished job still counts until completeJob has taken it, as its sound is not installed before
// that.
bool KitSurface::hasWorkFor(int piece) const
{
    if (job != nullptr && job->piece == piece)
        return true;
    return std::any_of(requests.begin(), requests.end(),
                       [piece](const std::unique_ptr<VariantRequest>& r) { return r->piece == piece; });
}

// Touches just the queue. A job already running for the piece goes on and is installed when it
// ends, and the newer request then replaces its sound.
void KitSurface::removeRequestsFor(int piece)
{
    requests.erase(std::remove_if(requests.begin(), requests.end(),
                                  [piece](const std::unique_ptr<VariantRequest>& r) { return r->piece == piece; }),
                   requests.end());
}

// Removes the sound and what was known about it, but leaves the requested path alone. After a
// failure applyUserSamples therefore sees the same path as already requested and does not try it
// again each time.
void KitSurface::clearUserSound(LiveKit& live, int piece)
{
    live.install(piece, nullptr);
    auto& state = const_cast<UserSampleState&>(userSamples());
    if (piece >= 0 && piece < static_cast<int>(state.applied.size()))
    {
        const auto p = static_cast<std::size_t>(piece);
        state.applied[p].clear();
        state.overview[p].clear();
        state.sampleRate[p] = 0.0;
        state.frames[p] = 0;
    }
    ++changes;
}

// Called once done was seen, so the join waits just for the thread to return. It must come before
// the job's results are moved out or the job is dropped.
void KitSurface::completeJob()
{
    job->thread.join();
    // Copied because the job is gone by the time pieceChanged is called at the end.
    const int piece = job->piece;
    auto* live = host.liveKit();
    // A result prepared for an earlier kit is not installed, as its piece index and sound do not
    // belong to the present one. The units and the final notice below still apply.
    if (live != nullptr && job->generation == host.swapCount() && validPiece(*live, piece))
    {
        const auto key = juce::String(live->model().pieces[static_cast<std::size_t>(piece)].id);
        if (job->error)
        {
            if (variantFailed)
                variantFailed(key, messageOf(job->error));
            // A failed user sample leaves the piece without a sound, whereas a failed variant
            // keeps the one already installed.
            if (job->isUser)
                clearUserSound(*live, piece);
        }
        else if (job->isUser)
        {
            auto& state = const_cast<UserSampleState&>(userSamples());
            const auto p = static_cast<std::size_t>(piece);
            state.applied[p] = job->userPath;
            state.overview[p] = std::move(job->overview);
            // The sample's details must be read before the result is moved into the kit below;
            // afterwards the job's pointer is empty.
            const auto* sample = job->result != nullptr ? firstSample(*job->result) : nullptr;
            state.sampleRate[p] = sample != nullptr ? sample->sampleRate : 0.0;
            state.frames[p] = sample != nullptr ? sample->frames : 0;
            live->install(piece, std::move(job->result));
            ++changes;
        }
        else
        {
            // Missing files are no failure: they are reported, and the variant is installed with
            // those places silent.
            if (! job->missing.empty() && variantFailed)
            {
                juce::StringArray refs;
                for (const auto& ref : job->missing)
                    refs.add(platform::shownText(ref));
                variantFailed(key, juce::String(static_cast<int>(job->missing.size())) +
                                       " samples missing, playing silent: " + refs.joinIntoString(", "));
            }
            live->install(piece, std::move(job->result));
            auto& variants = currentVariants();
            if (piece < static_cast<int>(variants.size()))
                variants[static_cast<std::size_t>(piece)] = job->variant;
            ++changes;
            if (variantsChanged)
                variantsChanged();
        }
    }
    // Added for failed and outdated jobs too, so the batch's count of finished work keeps moving.
    batchUnits += job->units;
    // The job is released before pieceChanged, so a listener that asks hasWorkFor sees just what
    // is still queued.
    setVariantJob(nullptr);
    if (pieceChanged)
        pieceChanged(piece);
}

// The caller must have checked the piece and, for a variant, its index, because both are used here
// without a test. False means no worker was started and the failure has been reported.
bool KitSurface::startJob(LiveKit& live, const VariantRequest& request)
{
    auto next = std::make_unique<Job>();
    const auto& piece = live.model().pieces[static_cast<std::size_t>(request.piece)];
    next->generation = host.swapCount();
    next->piece = request.piece;
    next->variant = request.variant;
    next->isUser = request.isUser;
    next->userPath = request.path;
    next->label = juce::String(piece.name);
    next->units = request.isUser ? 1 : countSampleFiles(piece.variants[static_cast<std::size_t>(request.variant)]);
    next->startFiles = host.filesRead();
    // Read before the worker starts, so later readings minus these give what was read since then.
    // Megabytes are decimal: 2,500,000 bytes become 2.5.
    next->startMegabytes = static_cast<double>(host.bytesRead()) / 1000000.0;

    // The surface owns the job and the worker gets a plain pointer. The job must be in place
    // before the launch and must stay until the worker is joined, as must the kit the worker
    // refers to.
    auto* started = next.get();
    setVariantJob(std::move(next));
    try
    {
        started->thread = launch([started, &live] { runJob(*started, live); });
    }
    catch (const std::exception& e)
    {
        // A worker that cannot start is a failed job: reported, and the tick goes on.
        setVariantJob(nullptr);
        if (variantFailed)
            variantFailed(juce::String(piece.id), platform::shownText(e.what()));
        if (pieceChanged)
            pieceChanged(request.piece);
        return false;
    }
    // The first job of a batch fixes the starting point for the whole batch; later ones just raise
    // the count.
    if (batchJobs++ == 0)
        batchStart = started->startMegabytes;
    return true;
}

// Moves the queue forward by at most one running job, and is called again to pick up its result.
// Requests that need no worker are settled on the spot, so a single call can handle several before
// one starts.
void KitSurface::loadVariant()
{
    if (job != nullptr)
    {
        // Still running: return at once and leave the queue as it is, so the message thread is not
        // held up by sample reading.
        if (! job->done.load(std::memory_order_acquire))
            return;
        completeJob();
    }

    auto* live = host.liveKit();
    if (live == nullptr)
        return;
    // Ends as soon as a job is in place. If a worker could not be started, the job is empty again
    // and the next request gets its turn.
    while (job == nullptr && ! requests.empty())
    {
        const auto request = std::move(requests.front());
        requests.pop_front();
        const int piece = request->piece;
        if (! validPiece(*live, piece))
            continue;
        const auto& variants = live->model().pieces[static_cast<std::size_t>(piece)].variants;

        // An empty path means the user sample was taken away, so there is nothing to prepare.
        if (request->isUser && request->path.empty())
        {
            clearUserSound(*live, piece);
            if (pieceChanged)
                pieceChanged(piece);
            continue;
        }
        // The present variant is looked up now and not when the request was queued, because an
        // earlier job may have changed it in between. If the piece has none, there is nothing to
        // reload and just the notice goes out.
        if (! request->isUser && request->variant == -2)
        {
            const auto& now = currentVariants();
            request->variant = piece < static_cast<int>(now.size()) ? now[static_cast<std::size_t>(piece)] : -1;
            if (request->variant < 0)
            {
                if (pieceChanged)
                    pieceChanged(piece);
                continue;
            }
        }
        // An index outside the list, such as the -1 that pickVariant queues for an empty id, means
        // no variant. The sound is removed and the index stored as -1, whatever the number was.
        if (! request->isUser && (request->variant < 0 || request->variant >= static_cast<int>(variants.size())))
        {
            live->install(piece, nullptr);
            auto& now = currentVariants();
            if (piece < static_cast<int>(now.size()))
                now[static_cast<std::size_t>(piece)] = -1;
            ++changes;
            if (variantsChanged)
                variantsChanged();
            if (pieceChanged)
                pieceChanged(piece);
            continue;
        }
        startJob(*live, *request);
    }
    // With the queue empty and nothing running the batch is over, and the next job starts a new
    // one with its own starting point.
    if (job == nullptr && requests.empty())
    {
        batchJobs = 0;
        batchUnits = 0;
    }
}

void KitSurface::applyVariants(const juce::String& text)
{
    const auto lines = settingLines(text);
    // The choices are recorded first for the whole text, including keys the kit does not know.
    // Only then are pieces loaded, and just those whose installed variant differs, so applying the
    // same text again does not reload what is already in place.
    auto& choices = chosenVariants();
    for (const auto& [key, value] : lines)
        choices[key] = value;
    for (const auto& [key, value] : lines)
        if (currentVariantId(key) != value)
            pickVariant(key, value);
}

bool KitSurface::pickVariant(const std::string& pieceId, const std::string& variantId)
{
    auto* live = host.liveKit();
    if (live == nullptr)
        return false;
    const int piece = indexByName(live->model(), pieceId);
    if (piece < 0)
        return false;
    // Stored before the id is looked up, so a variant the kit does not offer is still remembered
    // even though the call returns false. variantMissing and variantsText rely on the stored id.
    chosenVariants()[pieceId] = variantId;
    const auto& variants = live->model().pieces[static_cast<std::size_t>(piece)].variants;
    int found = -1;
    for (std::size_t v = 0; v < variants.size(); ++v)
        if (variants[v].id == variantId)
            found = static_cast<int>(v);
    // An empty id is a valid pick meaning no variant, and goes on with index -1; an unknown id
    // stops here with the queue untouched.
    if (found < 0 && ! variantId.empty())
        return false;
    // Drops what was queued for the piece, so quick picks of A, B and C do not load B when C is
    // already wanted.
    removeRequestsFor(piece);
    requests.push_back(std::make_unique<VariantRequest>(VariantRequest{piece, found, false, {}, false}));
    loadVariant();
    return true;
}

void KitSurface::applyUserSamples(const juce::String& text)
{
    const auto* live = host.liveKit();
    if (live == nullptr)
        return;
    // If a key appears twice, its last line counts.
    std::map<std::string, std::string> wanted;
    for (const auto& [key, value] : settingLines(text))
        wanted[key] = value;
    const auto& model = live->model();
    for (std::size_t p = 0; p < model.pieces.size(); ++p)
    {
        if (model.pieces[p].type != PieceType::user)
            continue;
        const auto found = wanted.find(model.pieces[p].id);
        // A user piece without a line gets an empty path, which clears its sample: the text
        // describes the full state, not a change to it.
        const auto path = found != wanted.end() ? found->second : std::string();
        // Compared with the requested path and not the applied one, so a sample still waiting or
        // loading is not queued a second time.
        if (path != userSamples().requested[p])
            requestUserSample(static_cast<int>(p), path);
    }
    loadVariant();
}

// Queues the request without starting it; a call to loadVariant must follow. The path is noted at
// once so that the next comparison in applyUserSamples sees it.
void KitSurface::requestUserSample(int piece, const std::string& path)
{
    auto& state = const_cast<UserSampleState&>(userSamples());
    if (piece >= 0 && piece < static_cast<int>(state.requested.size()))
        state.requested[static_cast<std::size_t>(piece)] = path;
    removeRequestsFor(piece);
    requests.push_back(std::make_unique<VariantRequest>(VariantRequest{piece, -1, true, path, false}));
}

void KitSurface::finishJob()
{
    if (job == nullptr)
        return;
    if (job->thread.joinable())
    {
        // The release thread joins the worker: the message thread never waits for it here, and the job is
        // queued before the replaced kit's own release, so the engine the worker uses outlives it.
        std::shared_ptr<Job> owned(std::move(job));
        // The shared pointer held by the lambda keeps the job alive until the release thread has
        // joined its worker, which may still be writing to it.
        host.postRelease(
            [owned]
            {
                if (owned->thread.joinable())
                    owned->thread.join();
            });
    }
    // Does nothing when the job was handed over above; otherwise it destroys a job whose thread is
    // not running.
    job.reset();
}

std::unique_ptr<MeterTap> KitSurface::meter(std::string name)
{
    // The tap is owned by the caller and the surface keeps just a plain pointer. The callback
    // takes that pointer out again, and since it captures this, the surface must outlive its taps.
    auto tap = std::make_unique<MeterTap>(host, std::move(name),
                                          [this](MeterTap* gone)
                                          {
                                              meterTaps.erase(gone);
                                              meterTapCount.store(static_cast<int>(meterTaps.size()));
                                          });
    meterTaps.insert(tap.get());
    // Kept equal to the size of the set after each change, so the count can be read without
    // touching the set.
    meterTapCount.store(static_cast<int>(meterTaps.size()));
    return tap;
}

void KitSurface::kitSwapped()
{
    // Collected before the job and queue are dropped, as they are the source of the indexes. The
    // set merges repeats, so a piece that is both loading and queued is notified once.
    std::set<int> affected;
    if (job != nullptr)
        affected.insert(job->piece);
    for (const auto& request : requests)
        affected.insert(request->piece);
    finishJob();
    // Requests hold piece and variant numbers of the former kit, which could name something else
    // in the new one. Listeners are told after this, when hasWorkFor no longer finds the old work.
    requests.clear();
    if (pieceChanged)
        for (int piece : affected)
            pieceChanged(piece);
    for (auto* tap : meterTaps)
        tap->update();
}
} // namespace halvek::drums
