#include "media_plugin/frame_transform_element.h"

#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace plimor {

namespace {

// What the element knows beside its GObject instance: a C++ object, so
// that the slot is held by shared ownership and swapped under a lock.
struct TransformState {
    std::mutex lock;
    std::shared_ptr<FrameTransformSlot> slot;
    std::atomic<FrameCodec> codec{FrameCodec::Opus};
    std::atomic<FrameDirection> direction{FrameDirection::Send};
    std::atomic<std::uint32_t> ssrc{0};
};

struct PlimorFrameTransform {
    GstBaseTransform parent;
    TransformState *state;
};

struct PlimorFrameTransformClass {
    GstBaseTransformClass parent;
};

GstBaseTransformClass *transformParentClass = nullptr;

TransformState &stateOf(gpointer element)
{
    return *static_cast<PlimorFrameTransform *>(element)->state;
}

void transformFinalize(GObject *object)
{
    delete std::exchange(static_cast<PlimorFrameTransform *>(static_cast<gpointer>(object))->state, nullptr);
    G_OBJECT_CLASS(transformParentClass)->finalize(object);
}

// The cryptor's bytes become the buffer's memory without a copy.
GstBuffer *bufferHolding(std::vector<std::uint8_t> bytes)
{
    if (bytes.empty())
        return gst_buffer_new();
    auto *held = new std::vector<std::uint8_t>(std::move(bytes));
    return gst_buffer_new_wrapped_full(GstMemoryFlags(0), held->data(), held->size(), 0, held->size(), held,
                                       [](gpointer data) { delete static_cast<std::vector<std::uint8_t> *>(data); });
}

GstFlowReturn transformGenerateOutput(GstBaseTransform *base, GstBuffer **output)
{
    *output = nullptr;
    GstBuffer *input = std::exchange(base->queued_buf, nullptr);
    if (!input)
        return GST_FLOW_OK;
    TransformState &state = stateOf(base);
    std::shared_ptr<FrameTransform> transform;
    bool required = false;
    {
        std::lock_guard guard(state.lock);
        if (state.slot) {
            transform = state.slot->bound();
            required = state.slot->cryptorRequired();
        }
    }
    if (!transform && required) {
        gst_buffer_unref(input);
        return GST_BASE_TRANSFORM_FLOW_DROPPED;
    }
    if (!transform) {
        // Nothing bound: the frame goes on as the same buffer.
        *output = input;
        return GST_FLOW_OK;
    }
    GstMapInfo map;
    if (!gst_buffer_map(input, &map, GST_MAP_READ)) {
        gst_buffer_unref(input);
        return GST_BASE_TRANSFORM_FLOW_DROPPED;
    }
    const FrameFacts facts{state.codec.load(), !GST_BUFFER_FLAG_IS_SET(input, GST_BUFFER_FLAG_DELTA_UNIT),
                           state.ssrc.load()};
    std::vector<std::uint8_t> replaced;
    const std::span<const std::uint8_t> frame(map.data, map.size);
    const FrameTransform::Verdict verdict = state.direction.load() == FrameDirection::Send
                                                ? transform->encrypt(facts, frame, replaced)
                                                : transform->decrypt(facts, frame, replaced);
    gst_buffer_unmap(input, &map);
    switch (verdict) {
    case FrameTransform::Verdict::Pass:
        *output = input;
        return GST_FLOW_OK;
    case FrameTransform::Verdict::Replace: {
        GstBuffer *buffer = bufferHolding(std::move(replaced));
        gst_buffer_copy_into(
            buffer, input,
            GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS | GST_BUFFER_COPY_META), 0,
            gsize(-1));
        gst_buffer_unref(input);
        *output = buffer;
        return GST_FLOW_OK;
    }
    case FrameTransform::Verdict::Drop:
        break;
    }
    gst_buffer_unref(input);
    return GST_BASE_TRANSFORM_FLOW_DROPPED;
}

void transformClassInit(gpointer klass, gpointer)
{
    transformParentClass = static_cast<GstBaseTransformClass *>(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = transformFinalize;
    auto *element = GST_ELEMENT_CLASS(klass);
    static GstStaticPadTemplate sink =
        GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    static GstStaticPadTemplate source =
        GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    gst_element_class_add_static_pad_template(element, &sink);
    gst_element_class_add_static_pad_template(element, &source);
    gst_element_class_set_static_metadata(element, "Plimor frame transform", "Filter/Encoder/Decoder",
                                          "Hands each encoded frame to the frame cryptor bound to its branch",
                                          "Plimor");
    auto *transform = GST_BASE_TRANSFORM_CLASS(klass);
    transform->passthrough_on_same_caps = FALSE;
    transform->generate_output = transformGenerateOutput;
}

void transformInstanceInit(GTypeInstance *instance, gpointer)
{
    static_cast<PlimorFrameTransform *>(static_cast<gpointer>(instance))->state = new TransformState();
}

GType frameTransformType()
{
    static GType type = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        const GTypeInfo info{sizeof(PlimorFrameTransformClass),
                             nullptr,
                             nullptr,
                             transformClassInit,
                             nullptr,
                             nullptr,
                             sizeof(PlimorFrameTransform),
                             0,
                             transformInstanceInit,
                             nullptr};
        type = g_type_register_static(GST_TYPE_BASE_TRANSFORM, "PlimorFrameTransform", &info, GTypeFlags(0));
    });
    return type;
}

// The receivers' slots hang on webrtcbin's transceivers.
constexpr const char *receiverSlotKey = "plimor-receiver-frame-transform";
std::mutex receiverSlotsLock;

} // namespace

void FrameTransformElement::registerFactory()
{
    gst_element_register(nullptr, factoryName, GST_RANK_NONE, frameTransformType());
}

GstElement *FrameTransformElement::make(FrameCodec codec, FrameDirection direction, const char *name)
{
    registerFactory();
    GstElement *element = gst_element_factory_make(factoryName, name);
    if (element)
        configure(element, codec, direction, nullptr);
    return element;
}

void FrameTransformElement::configure(GstElement *element, FrameCodec codec, FrameDirection direction,
                                      std::shared_ptr<FrameTransformSlot> slot)
{
    if (!isFrameTransform(element))
        return;
    TransformState &state = stateOf(element);
    state.codec = codec;
    state.direction = direction;
    std::lock_guard guard(state.lock);
    state.slot = std::move(slot);
}

void FrameTransformElement::setSsrc(GstElement *element, std::uint32_t ssrc)
{
    if (isFrameTransform(element))
        stateOf(element).ssrc = ssrc;
}

bool FrameTransformElement::isFrameTransform(GstElement *element)
{
    return element && G_TYPE_CHECK_INSTANCE_TYPE(element, frameTransformType());
}

std::shared_ptr<FrameTransformSlot> FrameTransformElement::receiverSlotOf(GstObject *transceiver, bool cryptorRequired)
{
    if (!transceiver) {
        auto slot = std::make_shared<FrameTransformSlot>();
        slot->requireCryptor(cryptorRequired);
        return slot;
    }
    std::lock_guard guard(receiverSlotsLock);
    auto *held =
        static_cast<std::shared_ptr<FrameTransformSlot> *>(g_object_get_data(G_OBJECT(transceiver), receiverSlotKey));
    if (!held) {
        held = new std::shared_ptr<FrameTransformSlot>(std::make_shared<FrameTransformSlot>());
        (*held)->requireCryptor(cryptorRequired);
        g_object_set_data_full(G_OBJECT(transceiver), receiverSlotKey, held,
                               [](gpointer data) { delete static_cast<std::shared_ptr<FrameTransformSlot> *>(data); });
    }
    return *held;
}

} // namespace plimor
