// The PBR material constants of model components. Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_model.h"

#include "ddf/ddf.h"
#include "render/render.h"

namespace dmGameSystem
{
    using dmVMath::Vector4;

    namespace
    {
        // These strings are the contract with the materials: a value reaches a shader only if the
        // material has a constant of exactly that name, so a renamed constant has to be changed in
        // both places.
        struct PbrNames
        {
            HashValue64 m_BaseColorFactor = dmHashString64("pbrMetallicRoughness.baseColorFactor");
            HashValue64 m_MetallicAndRoughness = dmHashString64("pbrMetallicRoughness.metallicAndRoughnessFactor");
            HashValue64 m_MetallicRoughnessTextures = dmHashString64("pbrMetallicRoughness.metallicRoughnessTextures");
            HashValue64 m_DiffuseFactor = dmHashString64("pbrSpecularGlossiness.diffuseFactor");
            HashValue64 m_SpecularAndGlossiness = dmHashString64("pbrSpecularGlossiness.specularAndSpecularGlossinessFactor");
            HashValue64 m_SpecularGlossinessTextures = dmHashString64("pbrSpecularGlossiness.specularGlossinessTextures");
            HashValue64 m_ClearCoatFactors = dmHashString64("pbrClearCoat.clearCoatAndClearCoatRoughnessFactor");
            HashValue64 m_ClearCoatTextures = dmHashString64("pbrClearCoat.clearCoatTextures");
            HashValue64 m_TransmissionFactor = dmHashString64("pbrTransmission.transmissionFactor");
            HashValue64 m_TransmissionTextures = dmHashString64("pbrTransmission.transmissionTextures");
            HashValue64 m_Ior = dmHashString64("pbrIor.ior");
            HashValue64 m_SpecularColorAndFactor = dmHashString64("pbrSpecular.specularColorAndSpecularFactor");
            HashValue64 m_SpecularTextures = dmHashString64("pbrSpecular.specularTextures");
            HashValue64 m_ThicknessAndAttenuation = dmHashString64("pbrVolume.thicknessFactorAndAttenuationColor");
            HashValue64 m_AttenuationDistance = dmHashString64("pbrVolume.attenuationDistance");
            HashValue64 m_VolumeTextures = dmHashString64("pbrVolume.volumeTextures");
            HashValue64 m_SheenColorAndRoughness = dmHashString64("pbrSheen.sheenColorAndRoughnessFactor");
            HashValue64 m_SheenTextures = dmHashString64("pbrSheen.sheenTextures");
            HashValue64 m_EmissiveStrength = dmHashString64("pbrEmissiveStrength.emissiveStrength");
            HashValue64 m_Iridescence = dmHashString64("pbrIridescence.iridescenceFactorAndIorAndThicknessMinMax");
            HashValue64 m_IridescenceTextures = dmHashString64("pbrIridescence.iridescenceTextures");
            HashValue64 m_AlphaCutoffAndFlags = dmHashString64("pbrAlphaCutoffAndDoubleSidedAndIsUnlit");
            HashValue64 m_CommonTextures = dmHashString64("pbrCommonTextures");
        };

        // The names are hashed once, on the first call, and not at program start.
        const PbrNames& Names()
        {
            static const PbrNames names;
            return names;
        }

        // Every field at its default; decoded once from an empty message.
        const dmRigDDF::Material& DefaultMaterial()
        {
            // The lambda runs only on the first call. The message is never freed, which keeps the
            // returned reference valid for the rest of the run.
            static dmRigDDF::Material* material = [] {
                dmRigDDF::Material* m = 0;
                // The length passed is 0, so the array only provides an address; C++ has no arrays
                // of size zero.
                static const uint8_t empty[1] = {0};
                dmDDF::LoadMessage(empty, 0, dmRigDDF::Material::m_DDFDescriptor, (void**)&m);
                return m;
            }();
            return *material;
        }

        // Index 0 is a real texture, so the test is for a negative index and not for zero.
        float Present(const dmRigDDF::TextureView& view) { return view.m_Texture.m_Index >= 0 ? 1.0f : 0.0f; }

        // Binds the constant set once so that the calls below need only a name and a value. It
        // does not own the set and must not outlive it.
        struct Writer
        {
            CompRenderConstants* m_Constants;
            void operator()(HashValue64 name, const Vector4& v) const { SetRenderConstant(m_Constants, name, &v, 1); }
            // Texture flags are written only when any texture is present.
            void Flags(HashValue64 name, float a, float b = 0.0f, float c = 0.0f) const
            {
                // If all three are zero there is no write at all, so a constant that is not in the
                // set yet is not added. Groups with fewer than three textures leave the trailing
                // flags at 0.
                if (a != 0.0f || b != 0.0f || c != 0.0f)
                    (*this)(name, Vector4(a, b, c, 0.0f));
            }
        };

        // Converts the vector type of the decoded messages to the math type the constants take.
        Vector4 V4(const dmMath::Vector4One& v) { return Vector4(v.m_X, v.m_Y, v.m_Z, v.m_W); }
    }

    // Returns false and leaves *constants untouched, possibly null, if the material has no PBR
    // parameters. Otherwise it writes the groups the material asks for and returns true.
    bool FillPBRConstants(ModelResource* resource, const MaterialInfo*, CompRenderConstants** constants, dmRender::HMaterial material,
                          uint32_t material_index)
    {
        dmRenderDDF::MaterialDesc::PbrParameters flags;
        dmRender::GetMaterialPBRParameters(material, &flags);
        if (!flags.m_HasParameters)
            return false;
        // The resource needs a loaded rig scene and mesh set by now, as the pointers are followed
        // without a check. For materials without PBR parameters the function has already returned.
        const dmRigDDF::MeshSet* set = resource->m_RigScene->m_MeshSetRes->m_MeshSet;
        // An index past the end takes the defaults, which covers a mesh set without materials.
        // With two materials, 0 and 1 are read from the set and 2 gets the defaults.
        const dmRigDDF::Material& m = material_index < set->m_Materials.m_ArrayCount ? set->m_Materials.m_Data[material_index]
                                                                                      : DefaultMaterial();
        // An existing set is written into, so constants under other names stay in it. A new one is
        // passed back through the pointer and becomes the caller's to release.
        if (!*constants)
            *constants = CreateRenderConstants();
        const PbrNames& n = Names();
        const Writer w = {*constants};
        // The flags come from the render material and the values from the mesh set. A group the
        // material does not use is skipped even if the mesh has values for it, and one the mesh
        // leaves out is written with the message's defaults.
        if (flags.m_HasMetallicRoughness)
        {
            const dmRigDDF::PbrMetallicRoughness& p = m.m_PbrMetallicRoughness;
            w(n.m_BaseColorFactor, V4(p.m_BaseColorFactor));
            w(n.m_MetallicAndRoughness, Vector4(p.m_MetallicFactor, p.m_RoughnessFactor, 0.0f, 0.0f));
            w.Flags(n.m_MetallicRoughnessTextures, p.m_BaseColorTexture.m_Texture.m_Index != -1 ? 1.0f : 0.0f,
                    p.m_MetallicRoughnessTexture.m_Texture.m_Index != -1 ? 1.0f : 0.0f);
        }
        if (flags.m_HasSpecularGlossiness)
        {
            const dmRigDDF::PbrSpecularGlossiness& p = m.m_PbrSpecularGlossiness;
            w(n.m_DiffuseFactor, V4(p.m_DiffuseFactor));
            // The color goes into x, y and z and the scalar into w; the specular and sheen groups
            // below are packed the same way.
            w(n.m_SpecularAndGlossiness, Vector4(p.m_SpecularFactor.m_X, p.m_SpecularFactor.m_Y, p.m_SpecularFactor.m_Z, p.m_GlossinessFactor));
            w.Flags(n.m_SpecularGlossinessTextures, Present(p.m_DiffuseTexture), Present(p.m_SpecularGlossinessTexture));
        }
        if (flags.m_HasClearcoat)
        {
            const dmRigDDF::Clearcoat& p = m.m_Clearcoat;
            w(n.m_ClearCoatFactors, Vector4(p.m_ClearcoatFactor, p.m_ClearcoatRoughnessFactor, 0.0f, 0.0f));
            w.Flags(n.m_ClearCoatTextures, Present(p.m_ClearcoatTexture), Present(p.m_ClearcoatRoughnessTexture),
                    Present(p.m_ClearcoatNormalTexture));
        }
        if (flags.m_HasTransmission)
        {
            w(n.m_TransmissionFactor, Vector4(m.m_Transmission.m_TransmissionFactor, 0.0f, 0.0f, 0.0f));
            // With a single texture only x can be set.
            w.Flags(n.m_TransmissionTextures, Present(m.m_Transmission.m_TransmissionTexture));
        }
        if (flags.m_HasIor)
            w(n.m_Ior, Vector4(m.m_Ior.m_Ior, 0.0f, 0.0f, 0.0f));
        if (flags.m_HasSpecular)
        {
            const dmRigDDF::Specular& p = m.m_Specular;
            w(n.m_SpecularColorAndFactor,
              Vector4(p.m_SpecularColorFactor.m_X, p.m_SpecularColorFactor.m_Y, p.m_SpecularColorFactor.m_Z, p.m_SpecularFactor));
            w.Flags(n.m_SpecularTextures, Present(p.m_SpecularTexture), Present(p.m_SpecularColorTexture));
        }
        if (flags.m_HasVolume)
        {
            const dmRigDDF::Volume& p = m.m_Volume;
            // Here the scalar comes first: thickness is x and the attenuation color takes y, z and
            // w, the reverse of the other color groups. A shader that reads xyz as the color would
            // get the thickness in its red channel.
            w(n.m_ThicknessAndAttenuation, Vector4(p.m_ThicknessFactor, p.m_AttenuationColor.m_X, p.m_AttenuationColor.m_Y,
                                                   p.m_AttenuationColor.m_Z));
            w(n.m_AttenuationDistance, Vector4(p.m_AttenuationDistance, 0.0f, 0.0f, 0.0f));
            w.Flags(n.m_VolumeTextures, Present(p.m_ThicknessTexture));
        }
        if (flags.m_HasSheen)
        {
            const dmRigDDF::Sheen& p = m.m_Sheen;
            w(n.m_SheenColorAndRoughness,
              Vector4(p.m_SheenColorFactor.m_X, p.m_SheenColorFactor.m_Y, p.m_SheenColorFactor.m_Z, p.m_SheenRoughnessFactor));
            w.Flags(n.m_SheenTextures, Present(p.m_SheenColorTexture), Present(p.m_SheenRoughnessTexture));
        }
        if (flags.m_HasEmissiveStrength)
            w(n.m_EmissiveStrength, Vector4(m.m_EmissiveStrength.m_EmissiveStrength, 0.0f, 0.0f, 0.0f));
        if (flags.m_HasIridescence)
        {
            const dmRigDDF::Iridescence& p = m.m_Iridescence;
            // All four components are in use, so a further iridescence value would need a constant
            // of its own.
            w(n.m_Iridescence, Vector4(p.m_IridescenceFactor, p.m_IridescenceIor, p.m_IridescenceThicknessMin, p.m_IridescenceThicknessMax));
            w.Flags(n.m_IridescenceTextures, Present(p.m_IridescenceTexture), Present(p.m_IridescenceThicknessTexture));
        }
        // Belongs to no group, so it is written for every material with PBR parameters. A
        // double-sided, lit material with a cutoff of 0.5 gives (0.5, 1, 0, 0).
        w(n.m_AlphaCutoffAndFlags, Vector4(m.m_AlphaCutoff, m.m_DoubleSided ? 1.0f : 0.0f, m.m_Unlit ? 1.0f : 0.0f, 0.0f));
        // Normal and emissive textures without an occlusion texture give (1, 0, 1, 0).
        w.Flags(n.m_CommonTextures, Present(m.m_NormalTexture), Present(m.m_OcclusionTexture), Present(m.m_EmissiveTexture));
        return true;
    }
}
