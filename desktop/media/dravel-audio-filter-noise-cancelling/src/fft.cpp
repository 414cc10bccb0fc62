#include "fft.hpp"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include <fftw3.h>

namespace dravel_audio_filter_noise_cancelling::fft {

static_assert(sizeof(Complex) == sizeof(fftwf_complex));

namespace {
std::mutex& planner_mutex()
{
    static std::mutex m;
    return m;
}
} // namespace

template <class T>
AlignedBuffer<T>::AlignedBuffer(std::size_t n) : size_(n)
{
    if (n == 0) return;
    data_ = static_cast<T*>(fftwf_malloc(n * sizeof(T)));
    if (data_ == nullptr) throw std::bad_alloc();
    std::memset(static_cast<void*>(data_), 0, n * sizeof(T));
}

template <class T>
AlignedBuffer<T>::AlignedBuffer(const AlignedBuffer& other) : AlignedBuffer(other.size_)
{
    if (size_ != 0) std::memcpy(static_cast<void*>(data_), other.data_, size_ * sizeof(T));
}

template <class T>
AlignedBuffer<T>& AlignedBuffer<T>::operator=(const AlignedBuffer& other)
{
    if (this != &other) {
        AlignedBuffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

template <class T>
AlignedBuffer<T>& AlignedBuffer<T>::operator=(AlignedBuffer&& other) noexcept
{
    if (this != &other) {
        if (data_ != nullptr) fftwf_free(data_);
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

template <class T>
AlignedBuffer<T>::~AlignedBuffer()
{
    if (data_ != nullptr) fftwf_free(data_);
}

template class AlignedBuffer<float>;
template class AlignedBuffer<Complex>;

std::shared_ptr<const RealFft> RealFft::get(std::size_t n)
{
    std::lock_guard lock(planner_mutex());
    static std::map<std::size_t, std::shared_ptr<const RealFft>> plans;
    auto& slot = plans[n];
    if (slot) return slot;
    AlignedBuffer<float> real(n);
    AlignedBuffer<Complex> spectrum(n / 2 + 1);
    auto* bins = reinterpret_cast<fftwf_complex*>(spectrum.data());
    const int len = static_cast<int>(n);
    fftwf_plan f = fftwf_plan_dft_r2c_1d(len, real.data(), bins, FFTW_ESTIMATE);
    fftwf_plan i = fftwf_plan_dft_c2r_1d(len, bins, real.data(), FFTW_ESTIMATE);
    if (f == nullptr || i == nullptr) throw std::bad_alloc();
    slot = std::make_shared<const RealFft>(n, f, i);
    return slot;
}

RealFft::~RealFft()
{
    std::lock_guard lock(planner_mutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(forward_));
    fftwf_destroy_plan(static_cast<fftwf_plan>(inverse_));
}

void RealFft::forward(const float* in, Complex* out) const
{
    // An out-of-place real-to-complex transform leaves its input alone.
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forward_), const_cast<float*>(in),
                          reinterpret_cast<fftwf_complex*>(out));
}

void RealFft::inverse(Complex* in, float* out) const
{
    in[0].im = 0.0f;
    if (n_ % 2 == 0) in[n_ / 2].im = 0.0f;
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inverse_), reinterpret_cast<fftwf_complex*>(in), out);
}

} // namespace dravel_audio_filter_noise_cancelling::fft
