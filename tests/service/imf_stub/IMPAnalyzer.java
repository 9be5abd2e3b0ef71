// Stand-in for the IMF analyser in the tests of the service's reader: answers in the analyser's
// documented shapes with rows scripted in files next to the path it is given.
package com.netflix.imflibrary.app;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

public final class IMPAnalyzer {
    private IMPAnalyzer() {}

    // <file>.lines: one message line per line.
    public static String[] analyzeFile(String path) throws Exception {
        Path script = Paths.get(path + ".lines");
        if (!Files.exists(script)) return new String[0];
        return Files.readAllLines(script, StandardCharsets.UTF_8).toArray(new String[0]);
    }

    // <folder>/assets.txt: path, id, kind per line (tab-separated); the kind only when asked for.
    public static String[][] packageAssets(String folder, boolean withTypes) throws Exception {
        List<String> lines = Files.readAllLines(Paths.get(folder, "assets.txt"), StandardCharsets.UTF_8);
        String[][] rows = new String[lines.size()][];
        for (int i = 0; i < rows.length; ++i) rows[i] = lines.get(i).split("\t", -1);
        return rows;
    }

    // <folder>/rows.txt: a row per line, its elements split by tabs; "THROW" throws.
    public static String[][] analyzePackage(String folder) throws Exception {
        List<String> lines = Files.readAllLines(Paths.get(folder, "rows.txt"), StandardCharsets.UTF_8);
        String[][] rows = new String[lines.size()][];
        for (int i = 0; i < rows.length; ++i) {
            if (lines.get(i).equals("THROW")) throw new IllegalStateException("scripted failure");
            rows[i] = lines.get(i).isEmpty() ? new String[0] : lines.get(i).split("\t", -1);
        }
        return rows;
    }
}
