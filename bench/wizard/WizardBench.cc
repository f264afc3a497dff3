// The cost of the wizard's pictures and of opening its window.
//
//   build/bench/bench_wizard
//
// DecodeJpeg: the five page pictures through our libjpeg decoder, beside
// Qt's own JPEG reader on the same bytes as a reference. FormCreate: the
// whole window built and filled (controls, pictures, template list), as at
// start-up. Peak memory is the process's maximum resident set size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QImage>

#include "platform/Jpeg.h"
#include "base/Paths.h"
#include "wizard/MainFrm.h"

namespace {

std::vector<QByteArray> PagePictures() {
  std::vector<QByteArray> pictures;
  for (int page = 0; page < 5; ++page) {
    QFile file(QString(":/wizard/page%1.jpg").arg(page));
    if (file.open(QIODevice::ReadOnly)) pictures.push_back(file.readAll());
  }
  return pictures;
}

double PeakMemoryMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

void ReportPictures(benchmark::State& state, const std::vector<QByteArray>& pictures) {
  int64_t bytes = 0;
  for (const QByteArray& p : pictures) bytes += p.size();
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pictures.size()));
  state.counters["peak_MiB"] = PeakMemoryMiB();
}

void BM_DecodeJpeg(benchmark::State& state) {
  std::vector<QByteArray> pictures = PagePictures();
  if (pictures.size() != 5) state.SkipWithError("the pictures are missing");
  for (auto _ : state) {
    for (const QByteArray& p : pictures) {
      QImage image = platform::DecodeJpeg(p.constData(), static_cast<size_t>(p.size()));
      benchmark::DoNotOptimize(image.constBits());
    }
  }
  ReportPictures(state, pictures);
}
BENCHMARK(BM_DecodeJpeg);

void BM_QtJpegReader(benchmark::State& state) {
  std::vector<QByteArray> pictures = PagePictures();
  for (auto _ : state) {
    for (const QByteArray& p : pictures) {
      QImage image = QImage::fromData(p, "JPG");
      benchmark::DoNotOptimize(image.constBits());
    }
  }
  ReportPictures(state, pictures);
}
BENCHMARK(BM_QtJpegReader);

void BM_FormCreate(benchmark::State& state) {
  for (auto _ : state) {
    wizard::TMainForm form;
    benchmark::DoNotOptimize(form.TemplatesComboBox);
  }
  state.counters["peak_MiB"] = PeakMemoryMiB();
}
BENCHMARK(BM_FormCreate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  Q_INIT_RESOURCE(Wizard);
  // The templates beside the built program, as a real start-up lists them.
  base::InitPathsFrom(QCoreApplication::applicationDirPath().toStdString() + "/../sealdex");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
