// The service's IMF analyser, called in its Java VM: checks an IMF package's asset map, packing
// lists and composition playlists against the files. Stateless; never throws: problems come
// back as "ERROR-..." and "WARNING-..." lines.
package com.netflix.imflibrary.app;

import java.io.File;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Base64;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import javax.xml.XMLConstants;
import javax.xml.parsers.DocumentBuilder;
import javax.xml.parsers.DocumentBuilderFactory;
import org.w3c.dom.Document;
import org.w3c.dom.Element;
import org.w3c.dom.Node;
import org.w3c.dom.NodeList;

public final class IMPAnalyzer {
    private static final String VERSION = " [Photon version: vontrix-1]";
    private static final String VIRTUAL_TRACK = " Virtual Track Conformance";
    // SMPTE 377-1 partition pack key up to the byte that varies with the partition kind.
    private static final byte[] PARTITION_KEY = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01};

    private IMPAnalyzer() {}

    private static String error(String text) { return "ERROR-" + text + VERSION; }
    private static String warning(String text) { return "WARNING-" + text + VERSION; }

    private static DocumentBuilder builder() throws Exception {
        DocumentBuilderFactory f = DocumentBuilderFactory.newInstance();
        f.setNamespaceAware(true);
        f.setFeature("http://apache.org/xml/features/disallow-doctype-decl", true);
        f.setFeature("http://xml.org/sax/features/external-general-entities", false);
        f.setFeature("http://xml.org/sax/features/external-parameter-entities", false);
        f.setAttribute(XMLConstants.ACCESS_EXTERNAL_DTD, "");
        f.setAttribute(XMLConstants.ACCESS_EXTERNAL_SCHEMA, "");
        f.setXIncludeAware(false);
        f.setExpandEntityReferences(false);
        DocumentBuilder b = f.newDocumentBuilder();
        b.setErrorHandler(null);
        return b;
    }

    private static Document parse(Path file) throws Exception {
        return builder().parse(file.toFile());
    }

    private static List<Element> all(Element root, String localName) {
        List<Element> out = new ArrayList<>();
        NodeList nodes = root.getElementsByTagNameNS("*", localName);
        for (int i = 0; i < nodes.getLength(); ++i) out.add((Element) nodes.item(i));
        return out;
    }

    private static String child(Element e, String localName) {
        for (Node n = e.getFirstChild(); n != null; n = n.getNextSibling())
            if (n instanceof Element && localName.equals(n.getLocalName())) return n.getTextContent().trim();
        return null;
    }

    // Ids compare ignoring case and the "urn:uuid:" prefix.
    private static String id(String text) {
        if (text == null) return "";
        String t = text.trim().toLowerCase(Locale.ROOT);
        return t.startsWith("urn:uuid:") ? t.substring(9) : t;
    }

    private static Path assetMap(Path folder) {
        File[] entries = folder.toFile().listFiles();
        if (entries == null) return null;
        for (File f : entries)
            if (f.isFile() && f.getName().equalsIgnoreCase("ASSETMAP.xml")) return f.toPath();
        return null;
    }

    // A path inside the package, or null for one leading outside it (absolute or "..").
    private static Path inside(Path folder, String path) {
        if (path == null || path.isEmpty()) return null;
        Path base = folder.toAbsolutePath().normalize();
        Path p = base.resolve(path).normalize();
        return p.startsWith(base) && !p.equals(base) ? p : null;
    }

    private static final class Asset {
        String id;
        String path;
        boolean packingList;
    }

    private static List<Asset> readAssetMap(Path map) throws Exception {
        List<Asset> assets = new ArrayList<>();
        for (Element a : all(parse(map).getDocumentElement(), "Asset")) {
            Asset asset = new Asset();
            asset.id = child(a, "Id");
            List<Element> flags = all(a, "PackingList");
            asset.packingList =
                !flags.isEmpty() && "true".equalsIgnoreCase(flags.get(0).getTextContent().trim());
            List<Element> paths = all(a, "Path");
            asset.path = paths.isEmpty() ? null : paths.get(0).getTextContent().trim();
            assets.add(asset);
        }
        return assets;
    }

    private static String kind(Path file, Asset asset) {
        if (asset.packingList) return "PackingList";
        String name = file.getFileName().toString().toLowerCase(Locale.ROOT);
        if (name.endsWith(".mxf")) return "MXF";
        if (!name.endsWith(".xml")) return "Other";
        try {
            String root = parse(file).getDocumentElement().getLocalName();
            if ("CompositionPlaylist".equals(root)) return "Composition";
            if ("OutputProfileList".equals(root)) return "OutputProfileList";
            if ("PackingList".equals(root)) return "PackingList";
        } catch (Exception e) {
            return "Other";
        }
        return "Other";
    }

    public static String[][] packageAssets(String folder, boolean withTypes) {
        List<String[]> rows = new ArrayList<>();
        try {
            Path dir = Path.of(folder);
            Path map = assetMap(dir);
            if (map == null) return new String[0][];
            for (Asset a : readAssetMap(map)) {
                Path file = inside(dir, a.path);
                if (file == null || !Files.isRegularFile(file)) continue;
                rows.add(new String[] {a.path, id(a.id), withTypes ? kind(file, a) : ""});
            }
        } catch (Throwable t) {
            // an unreadable asset map lists nothing
        }
        return rows.toArray(new String[0][]);
    }

    private static String mxfCheck(Path file) {
        try (InputStream in = Files.newInputStream(file)) {
            byte[] key = in.readNBytes(PARTITION_KEY.length);
            for (int i = 0; i < PARTITION_KEY.length; ++i)
                if (key.length != PARTITION_KEY.length || key[i] != PARTITION_KEY[i])
                    return "File does not start with an MXF partition pack key";
        } catch (Exception e) {
            return "File could not be read: " + e.getMessage();
        }
        return null;
    }

    public static String[] analyzeFile(String path) {
        List<String> lines = new ArrayList<>();
        try {
            Path file = Path.of(path);
            if (path.toLowerCase(Locale.ROOT).endsWith(".mxf")) {
                String problem = mxfCheck(file);
                if (problem != null) lines.add(error(problem));
            } else {
                parse(file);
            }
        } catch (Throwable t) {
            lines.add(error("Failed to parse " + path + ": " + t.getMessage()));
        }
        return lines.toArray(new String[0]);
    }

    private static String sha1(Path file) throws Exception {
        MessageDigest md = MessageDigest.getInstance("SHA-1");
        try (InputStream in = Files.newInputStream(file)) {
            byte[] buf = new byte[1 << 16];
            for (int n; (n = in.read(buf)) > 0;) md.update(buf, 0, n);
        }
        return Base64.getEncoder().encodeToString(md.digest());
    }

    private static void add(Map<String, List<String>> rows, String key, String line) {
        rows.computeIfAbsent(key, k -> new ArrayList<>());
        if (line != null) rows.get(key).add(line);
    }

    public static String[][] analyzePackage(String folder) {
        Map<String, List<String>> rows = new LinkedHashMap<>();
        try {
            analyze(Path.of(folder), rows);
        } catch (Throwable t) {
            add(rows, "", error("Package analysis failed: " + t));
        }
        List<String[]> out = new ArrayList<>();
        for (Map.Entry<String, List<String>> e : rows.entrySet()) {
            if (e.getValue().isEmpty()) out.add(new String[] {e.getKey()});
            for (String line : e.getValue()) out.add(new String[] {e.getKey(), line});
        }
        return out.toArray(new String[0][]);
    }

    private static void analyze(Path dir, Map<String, List<String>> rows) throws Exception {
        Path map = assetMap(dir);
        if (map == null) {
            add(rows, "ASSETMAP.xml", error("ASSETMAP.xml not found in " + dir));
            return;
        }
        String mapName = map.getFileName().toString();
        List<Asset> assets;
        try {
            assets = readAssetMap(map);
            add(rows, mapName, null);
        } catch (Exception e) {
            add(rows, mapName, error("Failed to parse " + mapName + ": " + e.getMessage()));
            return;
        }
        Map<String, Path> files = new HashMap<>();
        List<Path> packingLists = new ArrayList<>();
        for (Asset a : assets) {
            Path file = inside(dir, a.path);
            String key = a.path == null ? id(a.id) : a.path;
            if (file == null || !Files.isRegularFile(file)) {
                add(rows, key, error("IMF asset file not found: " + key));
                continue;
            }
            files.put(id(a.id), file);
            if (a.packingList) packingLists.add(file);
        }
        Map<String, Boolean> listed = new HashMap<>();
        for (Path pkl : packingLists) checkPackingList(pkl, files, listed, rows);
        for (Map.Entry<String, Path> e : files.entrySet()) {
            Path file = e.getValue();
            String key = dir.relativize(file).toString();
            if (packingLists.contains(file)) continue;
            if (key.toLowerCase(Locale.ROOT).endsWith(".mxf")) {
                String problem = mxfCheck(file);
                add(rows, key, problem == null ? null : error(problem));
            } else if (key.toLowerCase(Locale.ROOT).endsWith(".xml")) {
                checkXml(file, key, files, listed, rows);
            } else {
                add(rows, key, null);
            }
        }
    }

    private static void checkPackingList(Path pkl, Map<String, Path> files, Map<String, Boolean> listed,
                                         Map<String, List<String>> rows) {
        String key = pkl.getFileName().toString();
        add(rows, key, null);
        try {
            for (Element a : all(parse(pkl).getDocumentElement(), "Asset")) {
                String assetId = id(child(a, "Id"));
                listed.put(assetId, true);
                Path file = files.get(assetId);
                if (file == null) {
                    add(rows, key, error("Asset " + assetId + " of the packing list is not in the asset map"));
                    continue;
                }
                String size = child(a, "Size");
                if (size != null && Long.parseLong(size) != Files.size(file))
                    add(rows, key, error("Size of " + file.getFileName() + " is " + Files.size(file)
                                         + ", the packing list gives " + size));
                String hash = child(a, "Hash");
                if (hash != null && !hash.equals(sha1(file)))
                    add(rows, key, error("Hash of " + file.getFileName() + " does not match the packing list"));
            }
        } catch (Exception e) {
            add(rows, key, error("Failed to parse " + key + ": " + e.getMessage()));
        }
    }

    private static void checkXml(Path file, String key, Map<String, Path> files, Map<String, Boolean> listed,
                                 Map<String, List<String>> rows) {
        Document doc;
        try {
            doc = parse(file);
        } catch (Exception e) {
            add(rows, key, error("Failed to parse " + key + ": " + e.getMessage()));
            return;
        }
        add(rows, key, null);
        Element root = doc.getDocumentElement();
        if (!"CompositionPlaylist".equals(root.getLocalName())) return;
        // Virtual tracks: the summed durations in seconds of every track must agree.
        Map<String, Double> seconds = new LinkedHashMap<>();
        for (Element r : all(root, "Resource")) {
            String track = child(r, "TrackFileId");
            if (track != null && !listed.containsKey(id(track)))
                add(rows, key, error("Track file " + id(track) + " is not in any packing list"));
            Element parent = (Element) r.getParentNode();
            Element sequence = parent == null ? null : (Element) parent.getParentNode();
            String trackId = sequence == null ? null : child(sequence, "TrackId");
            try {
                String rate = child(r, "EditRate");
                if (rate == null) rate = child(root, "EditRate");
                String[] parts = rate.trim().split("\\s+");
                long units = Long.parseLong(child(r, child(r, "SourceDuration") != null ? "SourceDuration" : "IntrinsicDuration"));
                if (child(r, "SourceDuration") == null && child(r, "EntryPoint") != null)
                    units -= Long.parseLong(child(r, "EntryPoint"));
                String repeat = child(r, "RepeatCount");
                if (repeat != null) units *= Long.parseLong(repeat);
                double s = units * Double.parseDouble(parts[1]) / Double.parseDouble(parts[0]);
                seconds.merge(trackId == null ? "" : id(trackId), s, Double::sum);
            } catch (Exception e) {
                add(rows, key + VIRTUAL_TRACK, error("Resource without a readable duration: " + e.getMessage()));
            }
        }
        add(rows, key + VIRTUAL_TRACK, null);
        Double first = null;
        for (Map.Entry<String, Double> e : seconds.entrySet()) {
            if (first == null) first = e.getValue();
            else if (Math.abs(e.getValue() - first) > 1e-6)
                add(rows, key + VIRTUAL_TRACK, error("Virtual track " + e.getKey() + " lasts " + e.getValue()
                                                     + " s, the first " + first + " s"));
        }
    }
}
