#pragma once

// The part of ONNX Runtime's C interface that Dravel calls, declared here
// because the runtime's package ships no headers. The runtime hands out a
// versioned table of function pointers; entries only ever get appended, so
// the positions below hold for every API version from the one we ask for on.
// Entries we never call are kept as untyped slots to hold their places.

#include <cstddef>
#include <cstdint>

namespace dravel_onnx::ort {

inline constexpr std::uint32_t kApiVersion = 30;
inline constexpr const char* kRuntimeVersion = "1.30.0";

struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;
struct OrtTypeInfo;

enum OrtLoggingLevel : int { Verbose = 0, Info = 1, Warning = 2, Error = 3, Fatal = 4 };
enum GraphOptimizationLevel : int { DisableAll = 0, EnableBasic = 1, EnableExtended = 2, EnableAll = 99 };
enum ElementDataType : int { Undefined = 0, Float = 1, Int64 = 7 };
enum OrtAllocatorType : int { DeviceAllocator = 0, ArenaAllocator = 1 };
enum OrtMemType : int { MemTypeDefault = 0 };

using LoggingFunction = void (*)(void* param, OrtLoggingLevel severity, const char* category, const char* logid,
                                 const char* code_location, const char* message);

using Slot = void*;

struct Api {
    /* 0 */ OrtStatus* (*CreateStatus)(int code, const char* msg);
    /* 1 */ int (*GetErrorCode)(const OrtStatus* status);
    /* 2 */ const char* (*GetErrorMessage)(const OrtStatus* status);
    /* 3 */ OrtStatus* (*CreateEnv)(OrtLoggingLevel level, const char* logid, OrtEnv** out);
    /* 4 */ OrtStatus* (*CreateEnvWithCustomLogger)(LoggingFunction fn, void* param, OrtLoggingLevel level,
                                                   const char* logid, OrtEnv** out);
    /* 5 */ Slot EnableTelemetryEvents;
    /* 6 */ Slot DisableTelemetryEvents;
    /* 7 */ OrtStatus* (*CreateSession)(const OrtEnv* env, const char* model_path, const OrtSessionOptions* options,
                                       OrtSession** out);
    /* 8 */ OrtStatus* (*CreateSessionFromArray)(const OrtEnv* env, const void* data, std::size_t length,
                                                const OrtSessionOptions* options, OrtSession** out);
    /* 9 */ OrtStatus* (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                             const OrtValue* const* inputs, std::size_t input_count, const char* const* output_names,
                             std::size_t output_count, OrtValue** outputs);
    /* 10 */ OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);
    /* 11..22 */ Slot SetOptimizedModelFilePath, CloneSessionOptions, SetSessionExecutionMode, EnableProfiling,
        DisableProfiling, EnableMemPattern, DisableMemPattern, EnableCpuMemArena, DisableCpuMemArena, SetSessionLogId,
        SetSessionLogVerbosityLevel, SetSessionLogSeverityLevel;
    /* 23 */ OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions* options, GraphOptimizationLevel level);
    /* 24 */ OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions* options, int threads);
    /* 25 */ OrtStatus* (*SetInterOpNumThreads)(OrtSessionOptions* options, int threads);
    /* 26..29 */ Slot CreateCustomOpDomain, CustomOpDomain_Add, AddCustomOpDomain, RegisterCustomOpsLibrary;
    /* 30 */ OrtStatus* (*SessionGetInputCount)(const OrtSession* session, std::size_t* out);
    /* 31 */ OrtStatus* (*SessionGetOutputCount)(const OrtSession* session, std::size_t* out);
    /* 32 */ Slot SessionGetOverridableInitializerCount;
    /* 33 */ OrtStatus* (*SessionGetInputTypeInfo)(const OrtSession* session, std::size_t index, OrtTypeInfo** out);
    /* 34..35 */ Slot SessionGetOutputTypeInfo, SessionGetOverridableInitializerTypeInfo;
    /* 36 */ OrtStatus* (*SessionGetInputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                              char** out);
    /* 37 */ OrtStatus* (*SessionGetOutputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                               char** out);
    /* 38..47 */ Slot SessionGetOverridableInitializerName, CreateRunOptions, RunOptionsSetRunLogVerbosityLevel,
        RunOptionsSetRunLogSeverityLevel, RunOptionsSetRunTag, RunOptionsGetRunLogVerbosityLevel,
        RunOptionsGetRunLogSeverityLevel, RunOptionsGetRunTag, RunOptionsSetTerminate, RunOptionsUnsetTerminate;
    /* 48 */ OrtStatus* (*CreateTensorAsOrtValue)(OrtAllocator* allocator, const std::int64_t* shape,
                                                 std::size_t shape_len, ElementDataType type, OrtValue** out);
    /* 49 */ OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, std::size_t data_len,
                                                         const std::int64_t* shape, std::size_t shape_len,
                                                         ElementDataType type, OrtValue** out);
    /* 50 */ OrtStatus* (*IsTensor)(const OrtValue* value, int* out);
    /* 51 */ OrtStatus* (*GetTensorMutableData)(OrtValue* value, void** out);
    /* 52..54 */ Slot FillStringTensor, GetStringTensorDataLength, GetStringTensorContent;
    /* 55 */ OrtStatus* (*CastTypeInfoToTensorInfo)(const OrtTypeInfo* info, const OrtTensorTypeAndShapeInfo** out);
    /* 56..59 */ Slot GetOnnxTypeFromTypeInfo, CreateTensorTypeAndShapeInfo, SetTensorElementType, SetDimensions;
    /* 60 */ OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info, ElementDataType* out);
    /* 61 */ OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);
    /* 62 */ OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, std::int64_t* values, std::size_t count);
    /* 63 */ Slot GetSymbolicDimensions;
    /* 64 */ OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);
    /* 65 */ OrtStatus* (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);
    /* 66..68 */ Slot GetTypeInfo, GetValueType, CreateMemoryInfo;
    /* 69 */ OrtStatus* (*CreateCpuMemoryInfo)(OrtAllocatorType type, OrtMemType mem_type, OrtMemoryInfo** out);
    /* 70..75 */ Slot CompareMemoryInfo, MemoryInfoGetName, MemoryInfoGetId, MemoryInfoGetMemType, MemoryInfoGetType,
        AllocatorAlloc;
    /* 76 */ OrtStatus* (*AllocatorFree)(OrtAllocator* allocator, void* p);
    /* 77 */ Slot AllocatorGetInfo;
    /* 78 */ OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);
    /* 79..91 */ Slot AddFreeDimensionOverride, GetValue, GetValueCount, CreateValue, CreateOpaqueValue, GetOpaqueValue,
        KernelInfoGetAttribute_float, KernelInfoGetAttribute_int64, KernelInfoGetAttribute_string,
        KernelContext_GetInputCount, KernelContext_GetOutputCount, KernelContext_GetInput, KernelContext_GetOutput;
    /* 92 */ void (*ReleaseEnv)(OrtEnv*);
    /* 93 */ void (*ReleaseStatus)(OrtStatus*);
    /* 94 */ void (*ReleaseMemoryInfo)(OrtMemoryInfo*);
    /* 95 */ void (*ReleaseSession)(OrtSession*);
    /* 96 */ void (*ReleaseValue)(OrtValue*);
    /* 97 */ Slot ReleaseRunOptions;
    /* 98 */ void (*ReleaseTypeInfo)(OrtTypeInfo*);
    /* 99 */ void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);
    /* 100 */ void (*ReleaseSessionOptions)(OrtSessionOptions*);
};

struct ApiBase {
    const Api* (*GetApi)(std::uint32_t version);
    const char* (*GetVersionString)();
};

using GetApiBaseFn = const ApiBase* (*)();

} // namespace dravel_onnx::ort
