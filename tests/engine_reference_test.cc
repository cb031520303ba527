// The engine against the reference peel, assembled by hand from its halves:
// every geometry, peel, smoothing and side, values, samples and the
// residual, bit for bit, on one thread and more threads than cores.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inversion/output_values.h"
#include "inversion/path_table.h"
#include "inversion/peel_half_row.h"
#include "inversion/project_half_row.h"
#include "inversion/noise_table.h"
#include "inversion/propagate_noise.h"
#include "korvind/korvind.h"
#include "tests/support/pgm_fixture.h"

namespace korvind {
namespace {

// What the engine must give for an image with the given settings, assembled
// from the reference peel of each half: values (f32) or samples (u16 at
// maxval 65535) per column, the axis through a column centre or on a boundary.
std::vector<double> reference_image(const std::vector<std::uint16_t>& image, int cols, int rows,
                                    const settings& s, bool values) {
  // The fraction of the axis picks the geometry. 18.5 gives whole 18 and a centre axis through
  // column 18; 12 gives whole 12 and a boundary between columns 11 and 12.
  const double whole = std::floor(s.axis);
  const bool centre = s.axis != whole;
  // On a centre axis the axis column belongs to both halves, so their widths add up to cols + 1:
  // at 18.5 of 37 columns each half has 19. On boundary 12 they are 12 and 25, which add up to 37.
  const int left_cols = static_cast<int>(whole) + (centre ? 1 : 0);
  const int right_cols = cols - static_cast<int>(whole);
  // Each test rules out only the opposite side, so sides::both turns both on.
  const bool left_on = s.side != sides::right, right_on = s.side != sides::left;
  // by_output is settled here as the engine must settle it: linear for values, clipped for
  // samples. An explicit choice of peel holds for both outputs.
  const bool linear = s.peel == peel_choice::linear || (s.peel == peel_choice::by_output && values);
  const peel_options options(linear ? peel_kind::linear : peel_kind::clipped, s.smooth);
  const geometry g = centre ? geometry::centre : geometry::boundary;
  std::vector<double> out(image.size());
  for (int r = 0; r < rows; ++r) {
    const std::uint16_t* in = image.data() + static_cast<std::size_t>(r) * cols;
    // A half may be as wide as the whole image, so cols must not exceed 512; the caller here has
    // 37.
    float halves[2][512];
    const int widths[2] = {left_cols, right_cols};
    const bool on[2] = {left_on, right_on};
    for (int side = 0; side < 2; ++side) {
      const int n = widths[side];
      // Both halves run from the outer edge inwards: k = 0 is the outermost column and k = n - 1
      // the one at the axis. On boundary 12 the right half ends at k = 24, which is column 36 - 24
      // = 12.
      for (int k = 0; k < n; ++k)
        halves[side][k] = static_cast<float>(side == 0 ? in[k] : in[cols - 1 - k]);
      // A side that is off skips the peel, so its input stays in halves and goes to the output
      // from there. A half of no columns, as with the axis on the image's edge, has nothing to
      // peel.
      if (on[side] && n > 0) {
        std::vector<double> table(static_cast<std::size_t>(n) * n), scratch(n);
        // The table depends on the width and geometry alone. Building it again for each row is
        // slow, but the reference then carries nothing over from one row to the next.
        build_path_table(table.data(), n, g);
        peel_half_row(halves[side], n, table.data(), scratch.data(), options);
      }
    }
    // Samples are weighted in single precision and values scaled in double. Both pairs are
    // prepared for either output, and put and the shared column pick the one they need.
    const float weight[2] = {side_weight(left_on, s.pixsize, s.factor),
                             side_weight(right_on, s.pixsize, s.factor)};
    const double scale[2] = {side_value_scale(left_on, s.pixsize, s.factor),
                             side_value_scale(right_on, s.pixsize, s.factor)};
    // Writes entry k of one half to its image column. Samples are capped at 65535, the maxval the
    // test hands the engine; such whole numbers are exact in a double, so the later comparison of
    // bits loses nothing.
    auto put = [&](int column, int side, int k) {
      const float w = halves[side][k];
      out[static_cast<std::size_t>(r) * cols + column] =
          values ? output_value(w, scale[side])
                 : std::min<std::uint32_t>(output_sample(w, weight[side]), 65535u);
    };
    // With a centre axis both loops write the axis column. At 18.5 the left half's k = 18 is
    // column 18, and so is the right half's i = 18, at 36 - 18. The block after the loops replaces
    // that entry, so it has to come last.
    for (int k = 0; k < left_cols; ++k) put(k, 0, k);
    for (int i = 0; i < right_cols; ++i) put(cols - 1 - i, 1, i);
    if (centre) {
      // The innermost entries of the two halves come from the same pixel but from two separate
      // peels, so they may differ and have to be merged into one output.
      const float l = halves[0][left_cols - 1], rr = halves[1][right_cols - 1];
      out[static_cast<std::size_t>(r) * cols + left_cols - 1] =
          values ? shared_column_value(l, scale[0], left_on, rr, scale[1], right_on)
                 : std::min<std::uint32_t>(
                       shared_column_sample(l, weight[0], left_on, rr, weight[1], right_on),
                       65535u);
    }
  }
  return out;
}

// One engine serves every variant, output type and thread count in turn, so a table or buffer left
// over from one call would show as a difference in the next.
TEST(Engine, EveryGeometryPeelAndSmoothingIsTheReferencePeel) {
  const int cols = 37, rows = 150;
  const std::vector<std::uint32_t> noise = random_samples(static_cast<std::size_t>(cols) * rows, 4000, 21);
  std::vector<std::uint16_t> image(noise.begin(), noise.end());
  // One combination of settings; the name appears only in the trace of a failure.
  struct variant {
    const char* name;
    double axis;
    peel_choice peel;
    bool smooth;
    sides side;
  };
  // Axes 0.5 and 36.5 are the extremes for a column centre in 37 columns: one half is a single
  // column and the other the whole row. The by_output rows are run as values and as samples, and
  // so cover both kinds of peel.
  const variant variants[] = {
      {"centre_by_output", 18.5, peel_choice::by_output, true, sides::both},
      {"centre_zero_unsmoothed", 18.5, peel_choice::zero, false, sides::both},
      {"centre_linear_left", 10.5, peel_choice::linear, true, sides::left},
      {"centre_right_off_centre", 30.5, peel_choice::zero, true, sides::right},
      {"centre_of_the_first_column", 0.5, peel_choice::linear, false, sides::both},
      {"centre_of_the_last_column", 36.5, peel_choice::by_output, true, sides::both},
      {"boundary_unsmoothed", 12, peel_choice::by_output, false, sides::both},
      {"boundary_linear_samples", 20, peel_choice::linear, true, sides::both},
  };
  engine e;
  for (const variant& v : variants) {
    for (const bool values : {true, false}) {
      SCOPED_TRACE(std::string(v.name) + (values ? " values" : " samples"));
      settings s;
      s.axis = v.axis;
      s.peel = v.peel;
      s.smooth = v.smooth;
      s.side = v.side;
      // Computed once, outside the loop over threads: the number of threads must not change a
      // single bit.
      const std::vector<double> expected = reference_image(image, cols, rows, s, values);
      for (const int threads : {1, 3, 16}) {
        s.threads = threads;
        std::vector<float> got_values(image.size());
        std::vector<std::uint16_t> got_samples(image.size());
        const result r =
            e.invert(s, image_in{image.data(), sample_type::u16, cols, rows, 0},
                     values ? image_out{got_values.data(), sample_type::f32, 0, 0}
                            : image_out{got_samples.data(), sample_type::u16, 0, 65535});
        ASSERT_FALSE(r.error) << r.error.message;
        EXPECT_EQ(r.axis, v.axis);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < image.size(); ++i) {
          const double got = values ? static_cast<double>(got_values[i]) : got_samples[i];
          // Compares bits, so 0 and -0 count as different; widening a float or a sample to double
          // is exact and adds no difference of its own. The count goes up only on a mismatch, and
          // mismatches after the third are not printed.
          if (std::memcmp(&got, &expected[i], sizeof got) != 0 && ++differ <= 3)
            ADD_FAILURE() << "threads " << threads << ", column " << i % cols << " of row "
                          << i / cols << ": " << got << " against " << expected[i];
        }
      }
    }
  }
}

// Each expected half goes through peel, projection and subtraction in that order, with the
// rounding to float placed where the engine must have it, since the final comparison is of bytes.
TEST(Engine, TheResidualIsTheInputLessTheProjectionOfTheResult) {
  const int cols = 45, rows = 70;
  const std::vector<std::uint32_t> noise = random_samples(static_cast<std::size_t>(cols) * rows, 3000, 9);
  std::vector<std::uint16_t> image(noise.begin(), noise.end());
  struct variant {
    const char* name;
    double axis;
    peel_choice peel;
    bool smooth;
    sides side;
    // In input units; 0 stands for no background at all, which is also how the settings below are
    // chosen.
    double background;
  };
  const variant variants[] = {
      {"boundary", 20, peel_choice::linear, true, sides::both, 0},
      {"centre_zero_peel", 22.5, peel_choice::zero, true, sides::both, 0},
      {"centre_left_unsmoothed", 30.5, peel_choice::linear, false, sides::left, 0},
      {"boundary_right_background", 15, peel_choice::linear, true, sides::right, 12.5},
  };
  engine e;
  for (const variant& v : variants) {
    SCOPED_TRACE(v.name);
    settings s;
    s.axis = v.axis;
    s.peel = v.peel;
    s.smooth = v.smooth;
    s.side = v.side;
    s.background = v.background != 0 ? background_choice::value : background_choice::none;
    s.background_value = v.background;
    // The reference: each half's input, its result from the reference peel,
    // that result projected, the difference; means on a shared column.
    const double whole = std::floor(v.axis);
    const bool centre = v.axis != whole;
    // At axis 30.5 of 45 columns the halves are 31 and 15 wide, with column 30 in both.
    const int widths[2] = {static_cast<int>(whole) + (centre ? 1 : 0), cols - static_cast<int>(whole)};
    const bool on[2] = {v.side != sides::right, v.side != sides::left};
    std::vector<float> expected(image.size());
    for (int r = 0; r < rows; ++r) {
      float residual[2][64];
      for (int side = 0; side < 2; ++side) {
        const int n = widths[side];
        std::vector<float> in(n), out(n);
        for (int k = 0; k < n; ++k) {
          const std::uint16_t x = image[static_cast<std::size_t>(r) * cols + (side == 0 ? k : cols - 1 - k)];
          // The background comes off before the peel, in double, with one rounding to float. The
          // residual is therefore measured against the input less its background, not the raw
          // sample.
          in[k] = static_cast<float>(static_cast<double>(x) - v.background);
        }
        // The peel and the projection both overwrite their row, so they work on a copy; the input
        // is needed again for the difference.
        out = in;
        std::vector<double> table(static_cast<std::size_t>(n) * n), scratch(n);
        build_path_table(table.data(), n, centre ? geometry::centre : geometry::boundary);
        peel_half_row(out.data(), n, table.data(), scratch.data(),
                      peel_options(v.peel == peel_choice::zero ? peel_kind::clipped : peel_kind::linear, v.smooth));
        // Uses the same path table as the peel, so projection and peel agree on the geometry of
        // the rings.
        project_half_row(out.data(), n, table.data(), scratch.data());
        for (int k = 0; k < n; ++k)
          residual[side][k] = on[side] ? static_cast<float>(static_cast<double>(in[k]) - static_cast<double>(out[k])) : 0.0f;
      }
      float* row = expected.data() + static_cast<std::size_t>(r) * cols;
      for (int k = 0; k < widths[0]; ++k) row[k] = residual[0][k];
      for (int i = 0; i < widths[1]; ++i) row[cols - 1 - i] = residual[1][i];
      // The loops above left the right half's residual in the axis column. With both sides on it
      // becomes the mean of the two; with one side on it is that side's own, since averaging in
      // the other side's 0 would halve it.
      if (centre) {
        const int c = widths[0] - 1;
        const float l = residual[0][c], rr = residual[1][widths[1] - 1];
        row[c] = !on[1] ? l : !on[0] ? rr : static_cast<float>(0.5 * (static_cast<double>(l) + static_cast<double>(rr)));
      }
    }
    for (const int threads : {1, 7}) {
      s.threads = threads;
      // A side that is not inverted must have a residual of 0. The fill of -1 makes a pixel the
      // engine leaves unwritten differ from that 0.
      std::vector<float> values(image.size()), residual(image.size(), -1.0f);
      image_out to{values.data(), sample_type::f32, 0, 0};
      to.residual = residual.data();
      const result r = e.invert(s, image_in{image.data(), sample_type::u16, cols, rows, 0}, to);
      ASSERT_FALSE(r.error) << r.error.message;
      EXPECT_EQ(std::memcmp(residual.data(), expected.data(), 4 * residual.size()), 0) << threads;
    }
  }
}

// Builds the expected sigma from the variance of each input sample, carried through a noise table
// per half, then scaled to output units.
TEST(Engine, TheUncertaintyIsTheReferencePropagation) {
  const int cols = 41, rows = 66;
  const std::vector<std::uint32_t> noise = random_samples(static_cast<std::size_t>(cols) * rows, 900, 5);
  std::vector<std::uint16_t> image(noise.begin(), noise.end());
  struct variant {
    const char* name;
    double axis;
    bool smooth;
    sides side;
    noise_model model;
  };
  const variant variants[] = {
      {"boundary_poisson", 20, true, sides::both, noise_model::poisson},
      {"centre_poisson_unsmoothed", 20.5, false, sides::both, noise_model::poisson},
      {"centre_constant_left", 12.5, true, sides::left, noise_model::constant},
      {"boundary_constant_right", 30, false, sides::right, noise_model::constant},
  };
  engine e;
  for (const variant& v : variants) {
    SCOPED_TRACE(v.name);
    settings s;
    s.axis = v.axis;
    s.smooth = v.smooth;
    s.side = v.side;
    s.noise = v.model;
    // Gain and sigma are both set for every variant, but the model uses one of them: Poisson takes
    // the gain, the constant model takes sigma.
    s.gain = 2.5;
    s.noise_sigma = 3.0;
    s.pixsize = 0.07f;
    s.factor = -1.5f;  // a negative factor turns the values, not their spread
    const double whole = std::floor(v.axis);
    const bool centre = v.axis != whole;
    const int widths[2] = {static_cast<int>(whole) + (centre ? 1 : 0), cols - static_cast<int>(whole)};
    const bool on[2] = {v.side != sides::right, v.side != sides::left};
    std::vector<float> expected(image.size());
    std::vector<double> tables[2];
    // The noise tables depend on width, geometry and smoothing, not on the samples, so one pair
    // serves every row. The path table is an input to the noise table and has to be built first.
    for (int side = 0; side < 2; ++side) {
      const int n = widths[side];
      std::vector<double> path(static_cast<std::size_t>(n) * n), scratch(noise_build_scratch_size(n));
      build_path_table(path.data(), n, centre ? geometry::centre : geometry::boundary);
      tables[side].resize(noise_table_size(n));
      build_noise_table(tables[side].data(), n, path.data(), v.smooth, scratch.data());
    }
    const double scale = std::fabs(side_value_scale(true, s.pixsize, s.factor));
    for (int r = 0; r < rows; ++r) {
      const std::uint16_t* in = image.data() + static_cast<std::size_t>(r) * cols;
      // The variance of one input sample. A sample of 100 has 2.5 * 100 = 250 under Poisson and 3
      // * 3 = 9 under the constant model.
      auto variance = [&](std::uint16_t x) {
        return v.model == noise_model::poisson ? 2.5 * x : 9.0;
      };
      float sigma[2][64];
      double var[2][64];
      for (int side = 0; side < 2; ++side) {
        const int n = widths[side];
        for (int k = 0; k < n; ++k) var[side][k] = variance(side == 0 ? in[k] : in[cols - 1 - k]);
        propagate_noise_half_row(var[side], sigma[side], n, tables[side].data());
      }
      float* row = expected.data() + static_cast<std::size_t>(r) * cols;
      // A side that is off carries its input unscaled, so its uncertainty is the plain square root
      // of the sample's variance, without the scale.
      auto out = [&](int side, int k) {
        return on[side] ? static_cast<float>(static_cast<double>(sigma[side][k]) * scale)
                        : static_cast<float>(std::sqrt(var[side][k]));
      };
      for (int k = 0; k < widths[0]; ++k) row[k] = out(0, k);
      for (int i = 0; i < widths[1]; ++i) row[cols - 1 - i] = out(1, i);
      if (centre) {
        const int c = widths[0] - 1, nr = widths[1] - 1;
        if (!on[1]) {
          row[c] = out(0, c);
        } else if (!on[0]) {
          row[c] = out(1, nr);
        } else {
          const double a = static_cast<double>(sigma[0][c]) * scale;
          const double b = static_cast<double>(sigma[1][nr]) * scale;
          // The two halves are correlated through the one pixel they share. Their covariance is
          // the product of their axis coefficients and that pixel's variance, in output units
          // squared.
          const double shared = noise_axis_coefficient(tables[0].data(), widths[0]) *
                                noise_axis_coefficient(tables[1].data(), widths[1]) * var[0][c] *
                                (scale * scale);
          // The variance of a mean of two values is (a^2 + b^2 + 2 cov) / 4. With a = b = 3 and a
          // covariance of 9 the result is 3, no gain from averaging; with a covariance of 0 it
          // would be about 2.12.
          row[c] = static_cast<float>(std::sqrt(0.25 * ((a * a + b * b) + 2.0 * shared)));
        }
      }
    }
    for (const int threads : {1, 16}) {
      s.threads = threads;
      std::vector<float> values(image.size()), sigma(image.size());
      image_out to{values.data(), sample_type::f32, 0, 0};
      to.sigma = sigma.data();
      const result r = e.invert(s, image_in{image.data(), sample_type::u16, cols, rows, 0}, to);
      ASSERT_FALSE(r.error) << r.error.message;
      for (std::size_t i = 0; i < sigma.size(); ++i)
        ASSERT_EQ(std::memcmp(&sigma[i], &expected[i], 4), 0)
            << "threads " << threads << ", row " << i / cols << ", column " << i % cols << ": "
            << sigma[i] << " against " << expected[i];
    }
  }
}

// A projection takes values in output units, so the reference first divides by the value scale and
// then projects each half.
TEST(Engine, TheProjectionIsTheReferenceProjectionOfEachHalf) {
  const int cols = 33, rows = 70;
  const std::vector<std::uint32_t> noise = random_samples(static_cast<std::size_t>(cols) * rows, 5000, 23);
  std::vector<float> values(noise.begin(), noise.end());
  // In 33 columns these axes give halves of 16 and 17, 17 and 17, and 1 and 33.
  for (const double axis : {16.0, 16.5, 0.5}) {
    for (const sides side : {sides::both, sides::left}) {
      SCOPED_TRACE(axis);
      settings s;
      s.axis = axis;
      s.side = side;
      s.pixsize = 0.2f;
      const double whole = std::floor(axis);
      const bool centre = axis != whole;
      const int widths[2] = {static_cast<int>(whole) + (centre ? 1 : 0), cols - static_cast<int>(whole)};
      // Only both and left are run, so the left half is on in every case.
      const bool on[2] = {true, side == sides::both};
      const double scale = side_value_scale(true, s.pixsize, s.factor);
      std::vector<float> expected(values.size());
      for (int r = 0; r < rows; ++r) {
        const float* in = values.data() + static_cast<std::size_t>(r) * cols;
        float halves[2][64];
        for (int h = 0; h < 2; ++h) {
          const int n = widths[h];
          for (int k = 0; k < n; ++k) {
            const float v = h == 0 ? in[k] : in[cols - 1 - k];
            // A half that is off passes through unscaled, so dividing it as well would change what
            // must come out as it went in.
            halves[h][k] = on[h] ? static_cast<float>(static_cast<double>(v) / scale) : v;
          }
          if (on[h]) {
            std::vector<double> table(static_cast<std::size_t>(n) * n), scratch(n);
            build_path_table(table.data(), n, centre ? geometry::centre : geometry::boundary);
            project_half_row(halves[h], n, table.data(), scratch.data());
          }
        }
        float* row = expected.data() + static_cast<std::size_t>(r) * cols;
        for (int k = 0; k < widths[0]; ++k) row[k] = halves[0][k];
        for (int i = 0; i < widths[1]; ++i) row[cols - 1 - i] = halves[1][i];
        // The scale has already been divided out, so the shared column is merged with a scale of
        // 1.
        if (centre)
          row[widths[0] - 1] = shared_column_value(halves[0][widths[0] - 1], 1.0, on[0],
                                                   halves[1][widths[1] - 1], 1.0, on[1]);
      }
      for (const int threads : {1, 16}) {
        s.threads = threads;
        std::vector<float> got(values.size());
        // A new engine for each run, so the projection has to work without an earlier inversion
        // having prepared anything.
        engine e;
        ASSERT_FALSE(e.project(s, image_in{values.data(), sample_type::f32, cols, rows, 0},
                               image_out{got.data(), sample_type::f32, 0, 0}).error);
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), 4 * got.size()), 0) << threads;
      }
    }
  }
}

}  // namespace
}  // namespace korvind
