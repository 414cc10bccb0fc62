#include "dravel_onnx/onnx.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include <dravel_log/log.hpp>

#include "ort_api.hpp"

namespace dravel_onnx {

namespace {

constexpr const char* kTarget = "dravel_onnx";

struct Runtime {
    const ort::Api* api = nullptr;
    ort::OrtEnv* env = nullptr;
    ort::OrtMemoryInfo* cpu = nullptr;
    ort::OrtAllocator* allocator = nullptr;
    std::string version;
    dravel_error::Error failure;
    bool ok = false;
};

void log_from_runtime(void*, ort::OrtLoggingLevel severity, const char* category, const char*, const char* where,
                      const char* message)
{
    const char* text = message ? message : "";
    switch (severity) {
    case ort::Verbose: DRAVEL_TRACE(kTarget, "{}", text); break;
    case ort::Info: DRAVEL_DEBUG(kTarget, "{}", text); break;
    case ort::Warning: DRAVEL_WARN(kTarget, "{}", text); break;
    default: DRAVEL_ERROR(kTarget, "{} ({} at {})", text, category ? category : "", where ? where : ""); break;
    }
}

std::string library_path()
{
    if (const char* env = std::getenv("DRAVEL_ONNXRUNTIME_LIBRARY"); env != nullptr && *env != '\0') return env;
#ifdef DRAVEL_ONNXRUNTIME_LIBRARY
    return DRAVEL_ONNXRUNTIME_LIBRARY;
#else
    return "libonnxruntime.so.1";
#endif
}

Runtime load_runtime()
{
    Runtime rt;
    const std::string path = library_path();
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* why = ::dlerror();
        rt.failure = dravel_error::Error(why ? why : "unknown")
                         .context("Failed to load ONNX Runtime from " + dravel_error::quoted(path));
        return rt;
    }
    // Kept loaded for the rest of the process.
    auto get_base = reinterpret_cast<ort::GetApiBaseFn>(::dlsym(lib, "OrtGetApiBase"));
    const ort::ApiBase* base = get_base ? get_base() : nullptr;
    if (base == nullptr) {
        rt.failure = dravel_error::Error("OrtGetApiBase is missing from " + dravel_error::quoted(path));
        return rt;
    }
    rt.version = base->GetVersionString ? base->GetVersionString() : "";
    if (rt.version != ort::kRuntimeVersion) {
        rt.failure = dravel_error::Error(fmt::format("ONNX Runtime {} found at {}, expected {}", rt.version,
                                                     dravel_error::quoted(path), ort::kRuntimeVersion));
        return rt;
    }
    rt.api = base->GetApi(ort::kApiVersion);
    if (rt.api == nullptr) {
        rt.failure = dravel_error::Error(fmt::format("ONNX Runtime does not offer API version {}", ort::kApiVersion));
        return rt;
    }
    auto check = [&](ort::OrtStatus* s, const char* what) {
        if (s == nullptr) return true;
        rt.failure = dravel_error::Error(rt.api->GetErrorMessage(s)).context(what);
        rt.api->ReleaseStatus(s);
        return false;
    };
    const auto level = dravel_log::level_enabled(dravel_log::Level::Trace) ? ort::Verbose : ort::Warning;
    if (!check(rt.api->CreateEnvWithCustomLogger(log_from_runtime, nullptr, level, "dravel", &rt.env),
               "Failed to create the ONNX Runtime environment") ||
        !check(rt.api->CreateCpuMemoryInfo(ort::ArenaAllocator, ort::MemTypeDefault, &rt.cpu),
               "Failed to describe CPU memory") ||
        !check(rt.api->GetAllocatorWithDefaultOptions(&rt.allocator), "Failed to get the default allocator")) {
        return rt;
    }
    DRAVEL_DEBUG(kTarget, "Loaded ONNX Runtime {} from {}", rt.version, path);
    rt.ok = true;
    return rt;
}

const Runtime& runtime()
{
    static const Runtime rt = load_runtime();
    return rt;
}

const ort::Api& api() { return *runtime().api; }

dravel_error::Result<void> status(ort::OrtStatus* s)
{
    if (s == nullptr) return {};
    dravel_error::Error e(api().GetErrorMessage(s));
    api().ReleaseStatus(s);
    return dravel_error::fail(std::move(e));
}

} // namespace

namespace detail {

struct Value {
    ort::OrtValue* value = nullptr;
    ElementType type = ElementType::Undefined;
    std::vector<std::int64_t> shape;
    std::size_t count = 0;
    ~Value()
    {
        if (value != nullptr) api().ReleaseValue(value);
    }
};

struct SessionHandle {
    ort::OrtSession* session = nullptr;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<std::vector<std::int64_t>> input_shapes;
    ~SessionHandle()
    {
        if (session != nullptr) api().ReleaseSession(session);
    }
};

} // namespace detail

namespace {

dravel_error::Result<std::unique_ptr<detail::Value>> describe(ort::OrtValue* raw)
{
    auto v = std::make_unique<detail::Value>();
    v->value = raw;
    int is_tensor = 0;
    if (auto r = status(api().IsTensor(raw, &is_tensor)); !r) return dravel_error::Unexpected(r.error());
    if (is_tensor == 0) return dravel_error::fail("The value is not a tensor");
    ort::OrtTensorTypeAndShapeInfo* info = nullptr;
    if (auto r = status(api().GetTensorTypeAndShape(raw, &info)); !r) return dravel_error::Unexpected(r.error());
    ort::ElementDataType type = ort::Undefined;
    std::size_t dims = 0;
    auto r = status(api().GetTensorElementType(info, &type));
    if (r) r = status(api().GetDimensionsCount(info, &dims));
    if (r) {
        v->shape.resize(dims);
        r = status(api().GetDimensions(info, v->shape.data(), dims));
    }
    if (r) r = status(api().GetTensorShapeElementCount(info, &v->count));
    api().ReleaseTensorTypeAndShapeInfo(info);
    if (!r) return dravel_error::Unexpected(r.error());
    v->type = type == ort::Float ? ElementType::Float : type == ort::Int64 ? ElementType::Int64 : ElementType::Other;
    return v;
}

template <class T>
dravel_error::Result<std::unique_ptr<detail::Value>> make_over(std::span<T> data, std::span<const std::int64_t> shape,
                                                               ort::ElementDataType type)
{
    if (auto r = ensure_loaded(); !r) return dravel_error::Unexpected(r.error());
    std::int64_t count = 1;
    for (auto d : shape) count *= d;
    if (count < 0 || static_cast<std::size_t>(count) != data.size()) {
        return dravel_error::fail(fmt::format("A tensor of {} elements cannot hold {} values", count, data.size()));
    }
    ort::OrtValue* raw = nullptr;
    if (auto r = status(api().CreateTensorWithDataAsOrtValue(runtime().cpu, data.data(), data.size_bytes(), shape.data(),
                                                             shape.size(), type, &raw));
        !r) {
        return dravel_error::Unexpected(r.error());
    }
    return describe(raw);
}

dravel_error::Result<ort::OrtSessionOptions*> make_options(const SessionOptions& o)
{
    ort::OrtSessionOptions* options = nullptr;
    if (auto r = status(api().CreateSessionOptions(&options)); !r) return dravel_error::Unexpected(r.error());
    auto r = status(api().SetSessionGraphOptimizationLevel(options, static_cast<ort::GraphOptimizationLevel>(o.optimization_level)));
    if (r) r = status(api().SetIntraOpNumThreads(options, o.intra_op_threads));
    if (r) r = status(api().SetInterOpNumThreads(options, o.inter_op_threads));
    if (!r) {
        api().ReleaseSessionOptions(options);
        return dravel_error::Unexpected(r.error());
    }
    return options;
}

dravel_error::Result<std::shared_ptr<detail::SessionHandle>> finish(ort::OrtSession* session)
{
    auto h = std::make_shared<detail::SessionHandle>();
    h->session = session;
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t count = 0;
        auto r = status(pass == 0 ? api().SessionGetInputCount(session, &count) : api().SessionGetOutputCount(session, &count));
        if (!r) return dravel_error::Unexpected(r.error());
        for (std::size_t i = 0; i < count; ++i) {
            char* name = nullptr;
            r = status(pass == 0 ? api().SessionGetInputName(session, i, runtime().allocator, &name)
                                 : api().SessionGetOutputName(session, i, runtime().allocator, &name));
            if (!r) return dravel_error::Unexpected(r.error());
            (pass == 0 ? h->inputs : h->outputs).emplace_back(name);
            (void)api().AllocatorFree(runtime().allocator, name);
            if (pass == 0) {
                std::vector<std::int64_t> dims;
                ort::OrtTypeInfo* type = nullptr;
                if (status(api().SessionGetInputTypeInfo(session, i, &type))) {
                    const ort::OrtTensorTypeAndShapeInfo* info = nullptr;
                    std::size_t count = 0;
                    if (status(api().CastTypeInfoToTensorInfo(type, &info)) && info != nullptr &&
                        status(api().GetDimensionsCount(info, &count))) {
                        dims.resize(count);
                        if (!status(api().GetDimensions(info, dims.data(), count))) dims.clear();
                    }
                    api().ReleaseTypeInfo(type);
                }
                h->input_shapes.push_back(std::move(dims));
            }
        }
    }
    return h;
}

} // namespace

dravel_error::Result<void> ensure_loaded()
{
    const Runtime& rt = runtime();
    if (!rt.ok) return dravel_error::fail(rt.failure);
    return {};
}

std::string runtime_version() { return runtime().version; }

Tensor::Tensor(std::unique_ptr<detail::Value> value) : value_(std::move(value)) {}
Tensor::Tensor(Tensor&&) noexcept = default;
Tensor& Tensor::operator=(Tensor&&) noexcept = default;
Tensor::~Tensor() = default;

dravel_error::Result<Tensor> Tensor::over(std::span<float> data, std::span<const std::int64_t> shape)
{
    auto v = make_over(data, shape, ort::Float);
    if (!v) return dravel_error::Unexpected(v.error());
    return Tensor(std::move(*v));
}

dravel_error::Result<Tensor> Tensor::over(std::span<std::int64_t> data, std::span<const std::int64_t> shape)
{
    auto v = make_over(data, shape, ort::Int64);
    if (!v) return dravel_error::Unexpected(v.error());
    return Tensor(std::move(*v));
}

ElementType Tensor::element_type() const { return value_->type; }
const std::vector<std::int64_t>& Tensor::shape() const { return value_->shape; }
std::size_t Tensor::element_count() const { return value_->count; }

dravel_error::Result<std::span<const float>> Tensor::floats() const
{
    if (value_->type != ElementType::Float) return dravel_error::fail("The tensor does not hold 32-bit floats");
    void* data = nullptr;
    if (auto r = status(api().GetTensorMutableData(value_->value, &data)); !r) return dravel_error::Unexpected(r.error());
    return std::span<const float>(static_cast<const float*>(data), value_->count);
}

Session::Session(std::shared_ptr<detail::SessionHandle> handle) : handle_(std::move(handle)) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

dravel_error::Result<Session> Session::from_file(const std::filesystem::path& path, const SessionOptions& o)
{
    if (auto r = ensure_loaded(); !r) return dravel_error::Unexpected(r.error());
    auto options = make_options(o);
    if (!options) return dravel_error::Unexpected(options.error());
    ort::OrtSession* session = nullptr;
    auto r = status(api().CreateSession(runtime().env, path.c_str(), *options, &session));
    api().ReleaseSessionOptions(*options);
    if (!r) return dravel_error::Unexpected(r.error());
    auto h = finish(session);
    if (!h) return dravel_error::Unexpected(h.error());
    return Session(std::move(*h));
}

dravel_error::Result<Session> Session::from_bytes(std::span<const std::uint8_t> bytes, const SessionOptions& o)
{
    if (auto r = ensure_loaded(); !r) return dravel_error::Unexpected(r.error());
    if (bytes.empty()) return dravel_error::fail("The model is empty");
    auto options = make_options(o);
    if (!options) return dravel_error::Unexpected(options.error());
    ort::OrtSession* session = nullptr;
    auto r = status(api().CreateSessionFromArray(runtime().env, bytes.data(), bytes.size(), *options, &session));
    api().ReleaseSessionOptions(*options);
    if (!r) return dravel_error::Unexpected(r.error());
    auto h = finish(session);
    if (!h) return dravel_error::Unexpected(h.error());
    return Session(std::move(*h));
}

const std::vector<std::string>& Session::input_names() const { return handle_->inputs; }
const std::vector<std::string>& Session::output_names() const { return handle_->outputs; }
const std::vector<std::vector<std::int64_t>>& Session::input_shapes() const { return handle_->input_shapes; }

dravel_error::Result<std::vector<Tensor>> Session::run(std::span<const std::string> input_names,
                                                       std::span<const Tensor* const> inputs,
                                                       std::span<const std::string> output_names)
{
    if (input_names.size() != inputs.size()) return dravel_error::fail("Each input needs a name");
    std::vector<const char*> in_names, out_names;
    std::vector<const ort::OrtValue*> in_values;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        in_names.push_back(input_names[i].c_str());
        in_values.push_back(inputs[i]->value_->value);
    }
    const auto& wanted = output_names.empty() ? std::span<const std::string>(handle_->outputs) : output_names;
    for (const auto& n : wanted) out_names.push_back(n.c_str());
    std::vector<ort::OrtValue*> outs(out_names.size(), nullptr);
    auto r = status(api().Run(handle_->session, nullptr, in_names.data(), in_values.data(), in_values.size(),
                              out_names.data(), out_names.size(), outs.data()));
    std::vector<Tensor> result;
    if (!r) {
        for (auto* v : outs) {
            if (v != nullptr) api().ReleaseValue(v);
        }
        return dravel_error::Unexpected(r.error());
    }
    result.reserve(outs.size());
    dravel_error::Result<void> failed;
    for (auto* v : outs) {
        if (v == nullptr) {
            if (failed) failed = dravel_error::fail("The model gave no value for an output");
            continue;
        }
        auto d = describe(v);
        if (!d) {
            if (failed) failed = dravel_error::Unexpected(d.error());
            continue;
        }
        result.push_back(Tensor(std::move(*d)));
    }
    if (!failed) return dravel_error::Unexpected(failed.error());
    return result;
}

} // namespace dravel_onnx
