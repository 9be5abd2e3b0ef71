// Static methods the VM wrapper's tests call: answers, a throw, a table and the VM's own view.
import java.lang.management.ManagementFactory;

public final class VmProbe {
    private VmProbe() {}

    public static String[] echo(String path) {
        return new String[] {path, Integer.toString(path.codePointCount(0, path.length())),
                             Thread.currentThread().getName()};
    }

    public static String[] fail(String path) {
        throw new IllegalStateException("refused " + path);
    }

    public static String[][] table(String path, boolean flag) {
        return new String[][] {{path, Boolean.toString(flag)}, {"second"}, {}};
    }

    public static String[] vm(String property) {
        String[] args = ManagementFactory.getRuntimeMXBean().getInputArguments().toArray(new String[0]);
        String[] out = new String[args.length + 1];
        out[0] = System.getProperty(property);
        System.arraycopy(args, 0, out, 1, args.length);
        return out;
    }
}
