#pragma once

// Real-input FFTs over FFTW3 (single precision), unscaled in both directions.
// One immutable plan pair per length, shared by every thread: FFTW's
// new-array execute calls are thread-safe, planning is not, so planning
// happens once under a lock. Buffers handed to a plan must come from
// AlignedBuffer, so they have the alignment the plan was made for.

#include <cstddef>
#include <memory>
#include <span>

namespace dravel_audio_filter_noise_cancelling::fft {

// Layout-compatible with fftwf_complex.
struct Complex {
    float re = 0.0f;
    float im = 0.0f;
};

// A zero-filled array allocated with FFTW's allocator.
template <class T>
class AlignedBuffer {
public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t n);
    AlignedBuffer(const AlignedBuffer& other);
    AlignedBuffer& operator=(const AlignedBuffer& other);
    AlignedBuffer(AlignedBuffer&& other) noexcept : data_(other.data_), size_(other.size_)
    {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept;
    ~AlignedBuffer();

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    std::span<T> span() { return {data_, size_}; }
    std::span<const T> span() const { return {data_, size_}; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

extern template class AlignedBuffer<float>;
extern template class AlignedBuffer<Complex>;

class RealFft {
public:
    // The shared plans for length n (n >= 2).
    static std::shared_ptr<const RealFft> get(std::size_t n);

    std::size_t size() const { return n_; }
    std::size_t bins() const { return n_ / 2 + 1; }

    // X[k] = sum x[n] e^(-2 pi i k n / N), k = 0..N/2. `in` is kept.
    void forward(const float* in, Complex* out) const;
    // x[n] = sum over the Hermitian-completed spectrum, no 1/N. `in` is
    // used as working space and left undefined.
    void inverse(Complex* in, float* out) const;

    ~RealFft();
    RealFft(std::size_t n, void* forward_plan, void* inverse_plan) : n_(n), forward_(forward_plan), inverse_(inverse_plan) {}

private:
    std::size_t n_;
    void* forward_;
    void* inverse_;
};

} // namespace dravel_audio_filter_noise_cancelling::fft
