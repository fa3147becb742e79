// Base of every peripheral model on the simulated bus.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class Model {
public:
    explicit Model(std::string name) : name_(std::move(name)) {}
    virtual ~Model() = default;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    const std::string& name() const { return name_; }

    // offset is relative to the base the model is mapped at; size is 1 or 4.
    virtual uint32_t read(uint32_t offset, unsigned size) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
    // Puts every register to its documented reset value.
    virtual void reset() = 0;

protected:
    // An access to an offset the peripheral does not have: a software error.
    [[noreturn]] void bad_access(uint32_t offset, bool write) const;

private:
    std::string name_;
};

} // namespace sim
